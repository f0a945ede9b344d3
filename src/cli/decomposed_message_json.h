#pragma once

// A decomposed message as JSON, the form that `kvtconv decode` prints and `kvtconv encode`
// reads. Texts are UTF-8 in JSON and in the native code page in the message.

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kvt_format/decomposed_message.h"

namespace kvtconv {

using MessageJson = nlohmann::ordered_json;

// The message's JSON written to out as it is made, as PrintJson prints a document. Items stand
// in text order, which is the model's item list from tail to head. False, with nothing written,
// when a text cannot be converted to UTF-8; error then names the field.
bool PrintMessageJson(const kvt::DecomposedMessage& message, std::ostream& out,
                      std::string& error);
// The same JSON as a document.
std::optional<MessageJson> MessageToJson(const kvt::DecomposedMessage& message,
                                         std::string& error);

// Where fields stand in the JSON a message was made from, for naming them once it is written.
struct MessagePlaces {
  // Where the first field of each keyword stands ("items[0].fields[2] (KVT_SENDER)"): the
  // message's own fields first, then the items' in order.
  std::map<int32_t, std::string> firstOfKeyword;
  // The places of empty texts of keywords the writer splits: the writer writes no line for such
  // a value, so the field is not in the text written (encode warns of each).
  std::vector<std::string> emptySplittableTexts;

  bool operator==(const MessagePlaces&) const = default;
};

// A new message in the native code page whose items the writer writes in the order given.
// Null when the JSON does not describe a message; error then names the place and the fault.
// places, when given, is set for a message made.
kvt::MessagePtr MessageFromJson(const MessageJson& json, std::string& error,
                                MessagePlaces* places = nullptr);
// The same from the JSON text, read as it streams in: no document of the whole message is
// built, each field's text is held once, and the text is dropped before the message is built
// (move it in). Throws what platform::json::ParseBoundedJson throws for text that is not JSON
// or nests too deeply.
kvt::MessagePtr MessageFromJsonText(std::string text, std::string& error,
                                    MessagePlaces* places = nullptr);

// The place of the first field with the keyword; "message" when no field has it.
std::string FieldPlaceOfKeyword(const MessagePlaces& places, int32_t keyword);

}  // namespace kvtconv

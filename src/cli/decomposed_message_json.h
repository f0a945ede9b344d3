#pragma once

// A decomposed message as JSON, the form that `kvtconv decode` prints and `kvtconv encode`
// reads. Texts are UTF-8 in JSON and in the native code page in the message.

#include <optional>
#include <ostream>
#include <string>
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

// A new message in the native code page whose items the writer writes in the order given.
// Null when the JSON does not describe a message; error then names the place and the fault.
kvt::MessagePtr MessageFromJson(const MessageJson& json, std::string& error);

// Where the first field with the keyword stands ("items[0].fields[2] (KVT_SENDER)"), in JSON that
// MessageFromJson accepted; "message" when no field has it.
std::string FieldPlaceOfKeyword(const MessageJson& json, int32_t keyword);

// The places of empty texts of keywords the writer splits: the writer writes no line for such a
// value, so the field is not in the text written (encode warns of each).
std::vector<std::string> EmptySplittableTexts(const MessageJson& json);

}  // namespace kvtconv

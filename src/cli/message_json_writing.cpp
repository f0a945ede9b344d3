// A decomposed message written as JSON, field by field as it is made.

#include <cstdint>
#include <sstream>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/decomposed_message_json.h"
#include "cli/json_stream.h"
#include "cli/message_json_shared.h"
#include "kvt_format/keyword_table.h"
#include "platform/charset_library.h"
#include "platform/item_values.h"
#include "platform/support_library.h"

namespace kvtconv {
namespace {

using Json = MessageJson;
using message_json::FieldPlace;
using message_json::JsonFault;
using message_json::kUtf8CodePage;
using message_json::PersonOptionalTexts;
using platform::DateTimeParts;

// Converts from the code page the platform reports as native into UTF-8. Any status other than
// kCharsetOk becomes a JsonFault that names the place, and PrintMessageJson turns that fault into
// its error text.
std::string ToUtf8(std::string_view text, const std::string& where) {
  std::string utf8;
  const uint32_t native = platform::NativeCodePage();
  if (platform::ConvertCodePage(kUtf8CodePage, native, utf8, text) != platform::kCharsetOk) {
    throw JsonFault(where, "the text cannot be converted from code page " + std::to_string(native) +
                               " to UTF-8");
  }
  return utf8;
}

// Always six numbers, in the order year, month, day, hour, minute, second. The reading side
// depends on that position.
Json DateTimeToJson(const DateTimeParts& parts) {
  return Json::array({parts.year, parts.month, parts.day, parts.hour, parts.minute, parts.second});
}

// An empty list gives an empty JSON array, never null.
Json DateTimesToJson(const std::vector<DateTimeParts>& list) {
  Json json = Json::array();
  for (const auto& parts : list) json.push_back(DateTimeToJson(parts));
  return json;
}

// Identifier text: four groups of 8 upper-case hexadecimal digits, words 1, 0, 3, 2.
std::string IdentifierText(const kvt::Unid& id) {
  // The identifier's words are copied in order into the platform's identifier, so the platform
  // formats the text and this code does not.
  platform::UniversalId unid;
  std::copy(id.begin(), id.end(), unid.words);
  return platform::UniversalIdText(unid);
}

// The visitor that std::visit applies to a field's value, with one overload for each alternative.
// where_ is the field's place and prefixes every fault a text conversion raises inside the value.
class ValueWriter {
 public:
  explicit ValueWriter(std::string where) : where_(std::move(where)) {}

  // A field with no value is written as JSON null.
  Json operator()(std::monostate) const { return nullptr; }
  // All three widths of number are written as plain JSON numbers. The width itself is not
  // recorded.
  Json operator()(uint8_t number) const { return number; }
  Json operator()(uint16_t number) const { return number; }
  Json operator()(uint32_t number) const { return number; }
  // A bare text passes an empty key, so a fault names only the field's place, for example
  // "fields[1] (NAME) value".
  Json operator()(const kvt::ValueText& text) const { return Text(text, ""); }
  Json operator()(const DateTimeParts& parts) const { return DateTimeToJson(parts); }

  Json operator()(const kvt::EventUniqueId& id) const {
    return {{"chair", Text(id.chair, "chair")},
            {"created", DateTimeToJson(id.created)},
            {"firstStart", DateTimeToJson(id.firstStart)}};
  }

  // The four fixed members are always written. Each optional text is written only when it holds a
  // value, so a missing key means no value, never an empty one.
  Json operator()(const kvt::PersonValue& person) const {
    Json json = {{"name", Text(person.name, "name")},
                 {"personKind", person.personKind},
                 {"personFlags", person.personFlags},
                 {"entryType", person.entryType}};
    for (const auto& [key, text] : PersonOptionalTexts(person)) {
      // text points to an optional: *text is the optional and **text is its string. The key also
      // extends the place named in a fault.
      if (text->has_value()) json[key] = Text(**text, key);
    }
    return json;
  }

  Json operator()(const kvt::RepeatRule& rule) const {
    return {{"start", DateTimeToJson(rule.start)},
            {"until", DateTimeToJson(rule.until)},
            {"unit", rule.unit},
            {"interval", rule.interval},
            {"adjust", rule.adjust},
            {"how", rule.how},
            {"count", rule.count},
            {"forUnit", rule.forUnit},
            {"weekends", rule.weekends}};
  }

  Json operator()(const kvt::CustomDates& dates) const {
    return {{"starts", DateTimesToJson(dates.starts)}, {"ends", DateTimesToJson(dates.ends)}};
  }

  Json operator()(const kvt::RepeatAction& action) const {
    return {{"action", action.action}, {"date", DateTimeToJson(action.date)}};
  }

  Json operator()(const kvt::CreatorApp& app) const {
    return {{"application", Text(app.application, "application")}, {"number", app.number}};
  }

  // Each identifier becomes one string, in list order. An empty list gives [].
  Json operator()(const kvt::UnidList& list) const {
    Json json = Json::array();
    for (const auto& id : list.ids) json.push_back(IdentifierText(id));
    return json;
  }

 private:
  // Joins the key to the place, for example "items[0].fields[2] value" and "chair" give
  // "items[0].fields[2] value.chair".
  std::string Text(std::string_view text, std::string_view key) const {
    return ToUtf8(text, key.empty() ? where_ : where_ + "." + std::string(key));
  }

  std::string where_;
};

// The name is an empty string when the keyword is not in the table. The fault place still carries
// the list and the index.
Json FieldToJson(const kvt::DecomposedField& field, const std::string& list, std::size_t index) {
  const std::string name =
      kvt::IsKeyword(field.keyword) ? std::string(kvt::KeywordInfo(field.keyword).name) : "";
  return {{"keyword", field.keyword},
          {"name", name},
          {"value", std::visit(ValueWriter(FieldPlace(list, index, field.keyword) + " value"),
                               field.value)}};
}

// The index written into each fault place is the field's position in this vector.
void WriteFields(JsonStream& json, const std::vector<kvt::DecomposedField>& fields,
                 const std::string& list) {
  json.BeginArray();
  for (std::size_t i = 0; i < fields.size(); ++i) json.Value(FieldToJson(fields[i], list, i));
  json.End();
}

// One field at a time: what stands in memory at once is the message and one field's JSON.
void WriteMessage(const kvt::DecomposedMessage& message, std::ostream& out) {
  // Members go to the stream in this order: type, codePage, fields, items.
  JsonStream json(out);
  json.BeginObject();
  json.Member("type", message.type);
  json.Member("codePage", message.codePage);
  json.Key("fields");
  WriteFields(json, message.fields, "fields");
  json.Key("items");
  json.BeginArray();
  std::size_t index = 0;
  // Items are written last to first, so "items[0]" is message.items.back(). The index counts
  // output positions, and the fault places use that output index.
  for (auto item = message.items.rbegin(); item != message.items.rend(); ++item, ++index) {
    json.BeginObject();
    json.Member("itemType", (*item)->itemType);
    json.Key("fields");
    WriteFields(json, (*item)->fields, "items[" + std::to_string(index) + "].fields");
    json.End();
  }
  json.End();
  json.End();
}
}  // namespace

bool PrintMessageJson(const kvt::DecomposedMessage& message, std::ostream& out,
                      std::string& error) {
  try {
    // Every text is converted once before anything is written, so that a refused message
    // writes nothing; the first pass writes to no stream at all.
    std::ostream nowhere(nullptr);
    // The null stream buffer puts nowhere in a failed state, so everything written there is
    // dropped. Only the text conversions, and the faults they can throw, take effect.
    WriteMessage(message, nowhere);
    // The second pass repeats every conversion and does the real output.
    WriteMessage(message, out);
    return true;
  } catch (const JsonFault& fault) {
    // The fault's text already has the form "place: reason".
    error = fault.what();
    return false;
  }
}

// Builds the JSON value by printing to a string and parsing it back, so the value is exactly what
// PrintMessageJson prints. Returns nullopt, with error set, when a text cannot be converted.
std::optional<MessageJson> MessageToJson(const kvt::DecomposedMessage& message,
                                         std::string& error) {
  std::ostringstream text;
  if (!PrintMessageJson(message, text, error)) return std::nullopt;
  return MessageJson::parse(text.str());
}

}  // namespace kvtconv

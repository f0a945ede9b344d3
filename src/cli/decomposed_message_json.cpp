/*
 * Converts between a decomposed KVT message and its JSON form, in both directions. Writing walks
 * the message's fields and then its items through a streaming JSON writer, one field's JSON at a
 * time; ValueWriter turns each field value into JSON and converts its texts from the native code
 * page to UTF-8. Reading checks the whole JSON into FieldInput and ItemInput lists (known keys,
 * number ranges, the keyword's kind and place, convertible texts) and then builds the message
 * through the builder calls. Faults in either direction are JsonFault exceptions carrying a place
 * such as "items[0].fields[2] value", caught in the exported functions and handed back as error
 * text.
 */
#include "cli/decomposed_message_json.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cli/json_stream.h"
#include "kvt_format/escape.h"
#include "kvt_format/keyword_table.h"
#include "platform/charset_library.h"
#include "platform/item_values.h"
#include "platform/support_library.h"

namespace kvtconv {
namespace {

using Json = MessageJson;
using kvt::ValueKind;
using platform::DateTimeParts;

// The code page number the character-set library takes for UTF-8, passed to ConvertCodePage in
// both directions.
constexpr uint32_t kUtf8 = 65001;
using kvt::kEscape;

// A fault in the input, or a text that cannot be converted; caught at the two entry functions.
class JsonFault : public std::runtime_error {
 public:
  // The message reads "where: what", so every fault names the place in the message or JSON that
  // caused it.
  JsonFault(const std::string& where, const std::string& what)
      : std::runtime_error(where + ": " + what) {}
};

// The place named in messages: list and index, with the keyword's name when the keyword is known
// and has one; a keyword of -1 gives the bare place, as used before the keyword has been checked.
// E.g. list "fields" and index 2 give "fields[2]".
std::string FieldPlace(const std::string& list, std::size_t index, int32_t keyword) {
  std::string place = list + "[" + std::to_string(index) + "]";
  if (kvt::IsKeyword(keyword) && !kvt::KeywordInfo(keyword).name.empty()) {
    place += " (" + std::string(kvt::KeywordInfo(keyword).name) + ")";
  }
  return place;
}

// ---- Message to JSON.

std::string ToUtf8(std::string_view text, const std::string& where) {
  std::string utf8;
  const uint32_t native = platform::NativeCodePage();
  // The target code page comes first and the source second, the same order Text uses for the
  // reverse conversion.
  if (platform::ConvertCodePage(kUtf8, native, utf8, text) != platform::kCharsetOk) {
    throw JsonFault(where, "the text cannot be converted from code page " +
                               std::to_string(native) + " to UTF-8");
  }
  return utf8;
}

Json DateTimeToJson(const DateTimeParts& parts) {
  // The order of the six numbers is the one DateTime reads back.
  return Json::array({parts.year, parts.month, parts.day, parts.hour, parts.minute, parts.second});
}

Json DateTimesToJson(const std::vector<DateTimeParts>& list) {
  Json json = Json::array();
  for (const auto& parts : list) json.push_back(DateTimeToJson(parts));
  return json;
}

// Identifier text: four groups of 8 upper-case hexadecimal digits, words 1, 0, 3, 2.
std::string IdentifierText(const kvt::Unid& id) {
  platform::UniversalId unid;
  // The words are copied in order; UniversalIdText chooses the order in which they are printed.
  std::copy(id.begin(), id.end(), unid.words);
  return platform::UniversalIdText(unid);
}

// The optional texts of a person in the order of their JSON keys.
template <typename Person>
auto PersonOptionalTexts(Person& person) {
  using Text = decltype(&person.calendarServer);
  // Pointers to members, so one table serves both the writer (reading a const person) and the
  // reader (filling a person); each key also names the place of a faulty text.
  return std::array<std::pair<const char*, Text>, 5>{{{"calendarServer", &person.calendarServer},
                                                      {"calendarPath", &person.calendarPath},
                                                      {"agentName", &person.agentName},
                                                      {"reference", &person.reference},
                                                      {"extraText", &person.extraText}}};
}

// A visitor over the alternatives of a field value, giving the JSON of each; where_ names the
// field so a text that fails to convert reports its place.
class ValueWriter {
 public:
  explicit ValueWriter(std::string where) : where_(std::move(where)) {}

  Json operator()(std::monostate) const { return nullptr; }
  Json operator()(uint8_t number) const { return number; }
  Json operator()(uint16_t number) const { return number; }
  Json operator()(uint32_t number) const { return number; }
  // A plain text value reports its fault at the field's value place, with no key appended.
  Json operator()(const kvt::ValueText& text) const { return Text(text, ""); }
  Json operator()(const DateTimeParts& parts) const { return DateTimeToJson(parts); }

  Json operator()(const kvt::EventUniqueId& id) const {
    return {{"chair", Text(id.chair, "chair")},
            {"created", DateTimeToJson(id.created)},
            {"firstStart", DateTimeToJson(id.firstStart)}};
  }

  Json operator()(const kvt::PersonValue& person) const {
    Json json = {{"name", Text(person.name, "name")},
                 {"personKind", person.personKind},
                 {"personFlags", person.personFlags},
                 {"entryType", person.entryType}};
    // An optional text without a value is left out of the object rather than written as null; the
    // reader then leaves it unset.
    for (const auto& [key, text] : PersonOptionalTexts(person)) {
      if (text->has_value()) json[key] = Text(**text, key);
    }
    return json;
  }

  Json operator()(const kvt::RepeatRule& rule) const {
    return {{"start", DateTimeToJson(rule.start)}, {"until", DateTimeToJson(rule.until)},
            {"unit", rule.unit},   {"interval", rule.interval},
            {"adjust", rule.adjust}, {"how", rule.how},
            {"count", rule.count}, {"forUnit", rule.forUnit},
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

  Json operator()(const kvt::UnidList& list) const {
    Json json = Json::array();
    for (const auto& id : list.ids) json.push_back(IdentifierText(id));
    return json;
  }

 private:
  // Appends the key to the place, e.g. "fields[1] value.name", for a text inside a compound value.
  std::string Text(std::string_view text, std::string_view key) const {
    return ToUtf8(text, key.empty() ? where_ : where_ + "." + std::string(key));
  }

  std::string where_;
};

Json FieldToJson(const kvt::DecomposedField& field, const std::string& list, std::size_t index) {
  // A keyword outside the table is written with an empty name; the reader ignores "name" anyway.
  const std::string name =
      kvt::IsKeyword(field.keyword) ? std::string(kvt::KeywordInfo(field.keyword).name) : "";
  return {{"keyword", field.keyword},
          {"name", name},
          {"value", std::visit(ValueWriter(FieldPlace(list, index, field.keyword) + " value"),
                               field.value)}};
}

// Each field's JSON is built whole and handed to the stream before the next is built.
void WriteFields(JsonStream& json, const std::vector<kvt::DecomposedField>& fields,
                 const std::string& list) {
  json.BeginArray();
  for (std::size_t i = 0; i < fields.size(); ++i) json.Value(FieldToJson(fields[i], list, i));
  json.End();
}

// One field at a time: what stands in memory at once is the message and one field's JSON.
void WriteMessage(const kvt::DecomposedMessage& message, std::ostream& out) {
  JsonStream json(out);
  json.BeginObject();
  json.Member("type", message.type);
  json.Member("codePage", message.codePage);
  json.Key("fields");
  WriteFields(json, message.fields, "fields");
  json.Key("items");
  json.BeginArray();
  std::size_t index = 0;
  // Items are written from the tail of the list to its head, and index counts them in the order
  // written, so the places printed match the places the reader reports for the same JSON.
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

// ---- JSON to message.

std::string TypeName(const Json& json) { return json.type_name(); }

// Refuses a value that is no object and any key not in known; keys that must be present are
// demanded later, one by one, through Member.
void CheckKeys(const Json& object, std::initializer_list<std::string_view> known,
               const std::string& where) {
  if (!object.is_object()) throw JsonFault(where, "expected an object, not " + TypeName(object));
  for (const auto& [key, value] : object.items()) {
    bool isKnown = false;
    for (auto name : known) isKnown = isKnown || key == name;
    if (!isKnown) throw JsonFault(where, "unknown key \"" + key + "\"");
  }
}

// The place in the fault is the object's own, with the missing key named in the message.
const Json& Member(const Json& object, const char* key, const std::string& where) {
  auto found = object.find(key);
  if (found == object.end()) throw JsonFault(where, std::string("missing key \"") + key + "\"");
  return *found;
}

// An empty where gives the key alone, so top-level places read "type" rather than ".type".
std::string Join(const std::string& where, const std::string& key) {
  return where.empty() ? key : where + "." + key;
}

// Only JSON integers pass: 3.0 is refused as no whole number. An unsigned value above INT64_MAX
// cannot be read as int64_t, so it is marked too large and reported as out of range for any max,
// e.g. 18446744073709551615.
int64_t Number(const Json& json, int64_t min, int64_t max, const std::string& where) {
  if (!json.is_number_integer()) {
    throw JsonFault(where, "expected a whole number, not " +
                               (json.is_number() ? json.dump() : TypeName(json)));
  }
  const bool tooLarge = json.is_number_unsigned() && json.get<uint64_t>() > uint64_t(INT64_MAX);
  const int64_t number = tooLarge ? INT64_MAX : json.get<int64_t>();
  if (tooLarge || number < min || number > max) {
    throw JsonFault(where, json.dump() + " is out of range " + std::to_string(min) + " to " +
                               std::to_string(max));
  }
  return number;
}

template <typename T>
T NumberMember(const Json& object, const char* key, const std::string& where) {
  // The range comes from T itself: uint16_t allows 0 to 65535, int32_t allows negative numbers
  // too, so the cast below never narrows.
  return static_cast<T>(Number(Member(object, key, where), std::numeric_limits<T>::min(),
                               std::numeric_limits<T>::max(), Join(where, key)));
}

kvt::ValueText Text(const Json& json, const std::string& where) {
  if (!json.is_string()) throw JsonFault(where, "expected a string, not " + TypeName(json));
  const auto& utf8 = json.get_ref<const std::string&>();
  // The reader ends a text at NUL and drops every ESC: such a text could not come back.
  for (char c : utf8) {
    if (c == '\0' || c == kEscape) {
      throw JsonFault(where, std::string("a text cannot hold the character ") +
                                 (c == '\0' ? "U+0000" : "U+001B (ESC)"));
    }
  }
  std::string native;
  const uint32_t codePage = platform::NativeCodePage();
  // A character the native code page has no code for makes the conversion fail and the field is
  // refused.
  if (platform::ConvertCodePage(codePage, kUtf8, native, utf8) != platform::kCharsetOk) {
    throw JsonFault(where, "the text cannot be converted from UTF-8 to code page " +
                               std::to_string(codePage));
  }
  return kvt::ValueText(native);
}

kvt::ValueText TextMember(const Json& object, const char* key, const std::string& where) {
  return Text(Member(object, key, where), Join(where, key));
}

const Json& ArrayOf(const Json& json, const std::string& where) {
  if (!json.is_array()) throw JsonFault(where, "expected an array, not " + TypeName(json));
  return json;
}

// Within what the text form carries: four digits of year, two of every other part.
DateTimeParts DateTime(const Json& json, const std::string& where) {
  // The parts are checked only against the digits the text form gives them, not against the
  // calendar, so a month of 13 passes here.
  if (!json.is_array() || json.size() != 6) {
    throw JsonFault(where, "expected [year, month, day, hour, minute, second]");
  }
  // Each part after the year is limited to 0 to 99 and named by its index, e.g. "fields[0]
  // value[1]" for the month.
  auto part = [&](std::size_t i) {
    return static_cast<uint8_t>(Number(json[i], 0, 99, where + "[" + std::to_string(i) + "]"));
  };
  DateTimeParts parts;
  parts.year = static_cast<uint16_t>(Number(json[0], 0, 9999, where + "[0]"));
  parts.month = part(1);
  parts.day = part(2);
  parts.hour = part(3);
  parts.minute = part(4);
  parts.second = part(5);
  return parts;
}

DateTimeParts DateTimeMember(const Json& object, const char* key, const std::string& where) {
  return DateTime(Member(object, key, where), Join(where, key));
}

// 32 hexadecimal digits, either case: words 1, 0, 3, 2.
kvt::Unid Identifier(const Json& json, const std::string& where) {
  if (!json.is_string()) throw JsonFault(where, "expected a string, not " + TypeName(json));
  const auto& text = json.get_ref<const std::string&>();
  // Either case of hexadecimal digit is accepted; the words then go into the identifier in the
  // order parsed.
  const auto unid = platform::ParseUniversalIdText(text);
  if (!unid) throw JsonFault(where, "expected 32 hexadecimal digits, not \"" + text + "\"");
  kvt::Unid id{};
  std::copy(std::begin(unid->words), std::end(unid->words), id.begin());
  return id;
}

// The keyword's value kind decides the JSON shape expected; every compound kind is checked for
// unknown keys first, and each of its required members is demanded by name.
kvt::FieldValue Value(ValueKind kind, const Json& json, const std::string& where) {
  switch (kind) {
    case ValueKind::Empty:
      if (!json.is_null()) throw JsonFault(where, "expected null, not " + TypeName(json));
      return std::monostate{};
    case ValueKind::Byte:
      // Numbers are unsigned within the width of their kind: a Byte takes 0 to 255, so -1 or 256
      // is refused.
      return static_cast<uint8_t>(Number(json, 0, UINT8_MAX, where));
    case ValueKind::Short:
      return static_cast<uint16_t>(Number(json, 0, UINT16_MAX, where));
    case ValueKind::Long:
      return static_cast<uint32_t>(Number(json, 0, UINT32_MAX, where));
    case ValueKind::Text:
      return Text(json, where);
    case ValueKind::DateTime:
      return DateTime(json, where);
    case ValueKind::UniqueId:
      CheckKeys(json, {"chair", "created", "firstStart"}, where);
      return kvt::EventUniqueId{TextMember(json, "chair", where),
                                DateTimeMember(json, "created", where),
                                DateTimeMember(json, "firstStart", where)};
    case ValueKind::Person: {
      CheckKeys(json,
                {"name", "personKind", "personFlags", "entryType", "calendarServer",
                 "calendarPath", "agentName", "reference", "extraText"},
                where);
      kvt::PersonValue person;
      person.name = TextMember(json, "name", where);
      person.personKind = NumberMember<uint32_t>(json, "personKind", where);
      person.personFlags = NumberMember<uint32_t>(json, "personFlags", where);
      person.entryType = NumberMember<uint32_t>(json, "entryType", where);
      for (const auto& [key, text] : PersonOptionalTexts(person)) {
        // An optional text is read only when its key is present; absent keys leave the member
        // unset.
        if (json.contains(key)) *text = TextMember(json, key, where);
      }
      return person;
    }
    case ValueKind::RepeatRule: {
      CheckKeys(json,
                {"start", "until", "unit", "interval", "adjust", "how", "count", "forUnit",
                 "weekends"},
                where);
      kvt::RepeatRule rule;
      rule.start = DateTimeMember(json, "start", where);
      rule.until = DateTimeMember(json, "until", where);
      rule.unit = NumberMember<uint16_t>(json, "unit", where);
      rule.interval = NumberMember<uint16_t>(json, "interval", where);
      rule.adjust = NumberMember<int32_t>(json, "adjust", where);
      rule.how = NumberMember<uint16_t>(json, "how", where);
      rule.count = NumberMember<uint16_t>(json, "count", where);
      rule.forUnit = NumberMember<uint16_t>(json, "forUnit", where);
      rule.weekends = NumberMember<uint16_t>(json, "weekends", where);
      return rule;
    }
    case ValueKind::CustomDates: {
      CheckKeys(json, {"starts", "ends"}, where);
      kvt::CustomDates dates;
      const Json& starts = ArrayOf(Member(json, "starts", where), where + ".starts");
      const Json& ends = ArrayOf(Member(json, "ends", where), where + ".ends");
      // Starts and ends are pairs, so the two arrays must be of equal length; an empty pair of
      // arrays passes.
      if (starts.size() != ends.size()) {
        throw JsonFault(where, "\"starts\" and \"ends\" must have the same number of dates");
      }
      for (std::size_t i = 0; i < starts.size(); ++i) {
        dates.starts.push_back(DateTime(starts[i], where + ".starts[" + std::to_string(i) + "]"));
        dates.ends.push_back(DateTime(ends[i], where + ".ends[" + std::to_string(i) + "]"));
      }
      return dates;
    }
    case ValueKind::RepeatAction:
      CheckKeys(json, {"action", "date"}, where);
      return kvt::RepeatAction{NumberMember<uint16_t>(json, "action", where),
                               DateTimeMember(json, "date", where)};
    case ValueKind::CreatorApp:
      CheckKeys(json, {"application", "number"}, where);
      return kvt::CreatorApp{TextMember(json, "application", where),
                             NumberMember<uint32_t>(json, "number", where)};
    case ValueKind::UnidList: {
      kvt::UnidList list;
      // A list of identifiers is a bare JSON array of strings, with no object around it.
      const Json& ids = ArrayOf(json, where);
      for (std::size_t i = 0; i < ids.size(); ++i) {
        list.ids.push_back(Identifier(ids[i], where + "[" + std::to_string(i) + "]"));
      }
      return list;
    }
    default:
      // A kind with no JSON form reaches here; Field refuses kinds a field cannot store before
      // calling Value.
      throw JsonFault(where, "no value of kind " + std::to_string(static_cast<int>(kind)));
  }
}

bool HoldsLineEnd(const Json& json) {
  // Looks for CR or LF in every string, descending through arrays and the values of objects;
  // numbers and null never hold one.
  if (json.is_string()) {
    return json.get_ref<const std::string&>().find_first_of("\r\n") != std::string::npos;
  }
  return json.is_structured() &&
         std::any_of(json.begin(), json.end(), [](const Json& v) { return HoldsLineEnd(v); });
}

// A field read from JSON: the keyword and its value.
struct FieldInput {
  int32_t keyword;
  kvt::FieldValue value;
};

// The keyword decides everything: the "name" key is allowed but never read, so a wrong name does
// not change the field.
FieldInput Field(const Json& json, const std::string& list, std::size_t index, bool inItem) {
  // The place is first built without a name, since the keyword is not yet known to be valid, and
  // rebuilt with the name once it is.
  std::string where = FieldPlace(list, index, -1);
  CheckKeys(json, {"keyword", "name", "value"}, where);
  const auto keyword = static_cast<int32_t>(Number(Member(json, "keyword", where), INT32_MIN,
                                                   INT32_MAX, where + ".keyword"));
  if (!kvt::IsKeyword(keyword)) {
    throw JsonFault(where, "unknown keyword " + std::to_string(keyword) + " (known: 0 to " +
                               std::to_string(kvt::kKeywordCount - 1) + ")");
  }
  where = FieldPlace(list, index, keyword);
  const ValueKind kind = kvt::KeywordKind(keyword);
  if (!kvt::IsStorableKind(kind)) {
    throw JsonFault(where, "keyword " + std::to_string(keyword) + " has value kind " +
                               std::to_string(static_cast<int>(kind)) +
                               ", which a field cannot store");
  }
  // Whether a keyword may stand here depends on whether the field is in the message or inside an
  // item.
  switch (kvt::PlaceOfField(keyword, inItem)) {
    case kvt::FieldPlace::kStructural:
      throw JsonFault(where, "keyword " + std::to_string(keyword) +
                                 " marks the text's structure and is no field");
    case kvt::FieldPlace::kNotInItem:
      throw JsonFault(where,
                      "keyword " + std::to_string(keyword) + " may not stand inside an item");
    case kvt::FieldPlace::kAllowed:
      break;
  }
  const Json& value = Member(json, "value", where);
  // Only values written with a length prefix may hold a line end; for the others a line end inside
  // the text would end the field.
  if (!kvt::HasFlag(keyword, kvt::kLengthPrefixed) && HoldsLineEnd(value)) {
    throw JsonFault(where + " value", "a value written without a length cannot hold a line end");
  }
  return FieldInput{keyword, Value(kind, value, where + " value")};
}

std::vector<FieldInput> Fields(const Json& object, const std::string& where,
                               const std::string& list, bool inItem) {
  // A missing or non-array "fields" is reported at the list's place, e.g. "items[1].fields".
  const Json& fields = ArrayOf(Member(object, "fields", where), list);
  std::vector<FieldInput> result;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    result.push_back(Field(fields[i], list, i, inItem));
  }
  return result;
}

struct ItemInput {
  int32_t itemType;
  std::vector<FieldInput> fields;
};

ItemInput Item(const Json& json, std::size_t index) {
  const std::string where = "items[" + std::to_string(index) + "]";
  CheckKeys(json, {"itemType", "fields"}, where);
  // Item types are limited to 1 to 3; anything else is refused before the item's fields are read.
  const auto itemType =
      static_cast<int32_t>(Number(Member(json, "itemType", where), 1, 3, where + ".itemType"));
  return {itemType, Fields(json, where, where + ".fields", true)};
}

// Reports a field or item that the builder refused, naming its place.
[[noreturn]] void NotStored(const std::string& where) {
  throw JsonFault(where, "the field could not be stored");
}

// Stores the fields through the builder, which copies every value.
template <typename Container, typename Add>
void StoreFields(Container& container, const std::vector<FieldInput>& fields,
                 const std::string& list, Add add) {
  // Fields are stored in the order given; the first that add refuses ends the building with that
  // field's place.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!add(container, fields[i].keyword, fields[i].value)) {
      NotStored(FieldPlace(list, i, fields[i].keyword));
    }
  }
}

}  // namespace

// An ostream made with a null buffer sets its error state and drops every write, so the first pass
// only converts; each text is thus converted twice.
bool PrintMessageJson(const kvt::DecomposedMessage& message, std::ostream& out,
                      std::string& error) {
  try {
    // Every text is converted once before anything is written, so that a refused message
    // writes nothing; the first pass writes to no stream at all.
    std::ostream nowhere(nullptr);
    WriteMessage(message, nowhere);
    WriteMessage(message, out);
    return true;
  } catch (const JsonFault& fault) {
    error = fault.what();
    return false;
  }
}

// The JSON is produced as text and parsed back, so the whole message's JSON stands in memory at
// once.
std::optional<MessageJson> MessageToJson(const kvt::DecomposedMessage& message,
                                         std::string& error) {
  std::ostringstream text;
  if (!PrintMessageJson(message, text, error)) return std::nullopt;
  return MessageJson::parse(text.str());
}

kvt::MessagePtr MessageFromJson(const MessageJson& json, std::string& error) {
  try {
    // Everything is read and checked before anything is built.
    CheckKeys(json, {"type", "codePage", "fields", "items"}, "message");
    // The type is limited to 0 to 32; a fault here is placed at "type".
    const auto type = static_cast<int32_t>(Number(Member(json, "type", "message"), 0, 32, "type"));
    // "codePage" tells what a reading found; a composed text declares the native code page.
    if (json.contains("codePage")) Number(json["codePage"], 0, UINT32_MAX, "codePage");
    const std::vector<FieldInput> fields = Fields(json, "message", "fields", false);
    const Json& itemList = ArrayOf(Member(json, "items", "message"), "items");
    std::vector<ItemInput> items;
    for (std::size_t n = 0; n < itemList.size(); ++n) items.push_back(Item(itemList[n], n));
    // The reader refuses a body that ends before any message field.
    if (fields.empty()) throw JsonFault("fields", "a message needs at least one field");

    // A null message or item from the builder is reported as out of memory.
    kvt::MessagePtr message = kvt::NewDecomposedMessage(type);
    if (!message) throw JsonFault("message", "out of memory");
    StoreFields(*message, fields, "fields", kvt::AddMessageField);
    // The writer walks the list from the tail, so the first item given goes to the tail.
    for (std::size_t n = items.size(); n-- > 0;) {
      const std::string where = "items[" + std::to_string(n) + "]";
      kvt::ItemRef item = kvt::NewDecomposedItem(items[n].itemType);
      if (!item) throw JsonFault(where, "out of memory");
      StoreFields(*item, items[n].fields, where + ".fields", kvt::AddItemField);
      if (!kvt::AddItemToMessage(*message, item)) NotStored(where);
      kvt::ReleaseItem(item);
    }
    return message;
  } catch (const JsonFault& fault) {
    error = fault.what();
    return nullptr;
  }
}

namespace {

// The places of the fields that pass the test, message fields first, in the order written.
template <typename Test>
std::vector<std::string> FieldPlaces(const MessageJson& json, Test test, bool firstOnly) {
  std::vector<std::string> places;
  auto placesIn = [&](const Json& fields, const std::string& list) {
    // With firstOnly, the search stops at the first match, and the lists of later items are then
    // passed over at once.
    for (std::size_t i = 0; i < fields.size() && !(firstOnly && !places.empty()); ++i) {
      const auto keyword = fields[i].find("keyword");
      if (keyword == fields[i].end() || !keyword->is_number_integer()) continue;
      if (test(keyword->get<int32_t>(), fields[i])) {
        places.push_back(FieldPlace(list, i, keyword->get<int32_t>()));
      }
    }
  };
  placesIn(json.at("fields"), "fields");
  const Json& items = json.at("items");
  for (std::size_t n = 0; n < items.size(); ++n) {
    placesIn(items[n].at("fields"), "items[" + std::to_string(n) + "].fields");
  }
  return places;
}

}  // namespace

std::string FieldPlaceOfKeyword(const MessageJson& json, int32_t keyword) {
  auto places = FieldPlaces(
      json, [keyword](int32_t found, const Json&) { return found == keyword; }, true);
  // With no such field the whole message is named.
  return places.empty() ? "message" : places.front();
}

// The places of fields whose keyword carries kSplittable and whose value is an empty string, in
// the order written.
std::vector<std::string> EmptySplittableTexts(const MessageJson& json) {
  return FieldPlaces(
      json,
      [](int32_t keyword, const Json& field) {
        const auto value = field.find("value");
        return kvt::HasFlag(keyword, kvt::kSplittable) && value != field.end() &&
               value->is_string() && value->get_ref<const std::string&>().empty();
      },
      false);
}

}  // namespace kvtconv

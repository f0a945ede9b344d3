// A decomposed message read from JSON: from a document, or from its text as it streams in.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cli/decomposed_message_json.h"
#include "cli/message_json_shared.h"
#include "kvt_format/escape.h"
#include "kvt_format/keyword_table.h"
#include "platform/charset_library.h"
#include "platform/item_values.h"
#include "platform/json/bounded_parse.h"
#include "platform/support_library.h"

namespace kvtconv {
namespace {

using Json = MessageJson;
using kvt::kEscape;
using kvt::ValueKind;
using message_json::FieldPlace;
using message_json::JsonFault;
using message_json::kUtf8CodePage;
using message_json::PersonOptionalTexts;
using platform::DateTimeParts;

std::string TypeName(const Json& json) {
  return json.type_name();
}

void CheckKeys(const Json& object, std::initializer_list<std::string_view> known,
               const std::string& where) {
  if (!object.is_object()) throw JsonFault(where, "expected an object, not " + TypeName(object));
  for (const auto& [key, value] : object.items()) {
    bool isKnown = false;
    for (auto name : known) isKnown = isKnown || key == name;
    if (!isKnown) throw JsonFault(where, "unknown key \"" + key + "\"");
  }
}

const Json& Member(const Json& object, const char* key, const std::string& where) {
  auto found = object.find(key);
  if (found == object.end()) throw JsonFault(where, std::string("missing key \"") + key + "\"");
  return *found;
}

std::string Join(const std::string& where, const std::string& key) {
  return where.empty() ? key : where + "." + key;
}

int64_t Number(const Json& json, int64_t min, int64_t max, const std::string& where) {
  if (!json.is_number_integer()) {
    throw JsonFault(
        where, "expected a whole number, not " + (json.is_number() ? json.dump() : TypeName(json)));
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
  if (platform::ConvertCodePage(codePage, kUtf8CodePage, native, utf8) != platform::kCharsetOk) {
    throw JsonFault(
        where, "the text cannot be converted from UTF-8 to code page " + std::to_string(codePage));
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
  if (!json.is_array() || json.size() != 6) {
    throw JsonFault(where, "expected [year, month, day, hour, minute, second]");
  }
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
  const auto unid = platform::ParseUniversalIdText(text);
  if (!unid) throw JsonFault(where, "expected 32 hexadecimal digits, not \"" + text + "\"");
  kvt::Unid id{};
  std::copy(std::begin(unid->words), std::end(unid->words), id.begin());
  return id;
}

kvt::FieldValue Value(ValueKind kind, const Json& json, const std::string& where) {
  switch (kind) {
    case ValueKind::Empty:
      if (!json.is_null()) throw JsonFault(where, "expected null, not " + TypeName(json));
      return std::monostate{};
    case ValueKind::Byte:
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
                {"name", "personKind", "personFlags", "entryType", "calendarServer", "calendarPath",
                 "agentName", "reference", "extraText"},
                where);
      kvt::PersonValue person;
      person.name = TextMember(json, "name", where);
      person.personKind = NumberMember<uint32_t>(json, "personKind", where);
      person.personFlags = NumberMember<uint32_t>(json, "personFlags", where);
      person.entryType = NumberMember<uint32_t>(json, "entryType", where);
      for (const auto& [key, text] : PersonOptionalTexts(person)) {
        if (json.contains(key)) *text = TextMember(json, key, where);
      }
      return person;
    }
    case ValueKind::RepeatRule: {
      CheckKeys(
          json,
          {"start", "until", "unit", "interval", "adjust", "how", "count", "forUnit", "weekends"},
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
      const Json& ids = ArrayOf(json, where);
      for (std::size_t i = 0; i < ids.size(); ++i) {
        list.ids.push_back(Identifier(ids[i], where + "[" + std::to_string(i) + "]"));
      }
      return list;
    }
    default:
      throw JsonFault(where, "no value of kind " + std::to_string(static_cast<int>(kind)));
  }
}

bool HoldsLineEnd(const Json& json) {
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

FieldInput Field(const Json& json, const std::string& list, std::size_t index, bool inItem) {
  std::string where = FieldPlace(list, index, -1);
  CheckKeys(json, {"keyword", "name", "value"}, where);
  const auto keyword = static_cast<int32_t>(
      Number(Member(json, "keyword", where), INT32_MIN, INT32_MAX, where + ".keyword"));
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
  if (!kvt::HasFlag(keyword, kvt::kLengthPrefixed) && HoldsLineEnd(value)) {
    throw JsonFault(where + " value", "a value written without a length cannot hold a line end");
  }
  return FieldInput{keyword, Value(kind, value, where + " value")};
}

// The fields of one list, each checked and converted when its JSON was read, up to the first
// that could not be: the fields after it are never needed.
struct FieldList {
  std::deque<FieldInput> fields;  // taken from the front as the message stores them
  std::optional<JsonFault> fault;
};

// Every field list of a message: its own and each item's, by the item's place in "items".
struct MessageFieldLists {
  FieldList message;
  std::vector<FieldList> items;
};

void ReadField(FieldList& list, const Json& json, const std::string& listName, bool inItem) {
  if (list.fault) return;
  try {
    list.fields.push_back(Field(json, listName, list.fields.size(), inItem));
  } catch (const JsonFault& fault) {
    list.fault = fault;
  }
}

std::string ItemFieldsName(std::size_t item) {
  return "items[" + std::to_string(item) + "].fields";
}

// The fields of a message held whole as a document, read as the text reader reads them.
MessageFieldLists FieldListsOf(const Json& json) {
  MessageFieldLists lists;
  if (!json.is_object()) return lists;
  if (auto fields = json.find("fields"); fields != json.end() && fields->is_array()) {
    for (const Json& field : *fields) ReadField(lists.message, field, "fields", false);
  }
  auto items = json.find("items");
  if (items == json.end() || !items->is_array()) return lists;
  lists.items.resize(items->size());
  for (std::size_t n = 0; n < items->size(); ++n) {
    const Json& item = (*items)[n];
    if (!item.is_object()) continue;
    if (auto fields = item.find("fields"); fields != item.end() && fields->is_array()) {
      for (const Json& field : *fields) ReadField(lists.items[n], field, ItemFieldsName(n), true);
    }
  }
  return lists;
}

// The fields read for the "fields" member of object; its other faults are found first, as a
// reading of the whole document in order finds them.
std::deque<FieldInput> Fields(const Json& object, const std::string& where, const std::string& list,
                              FieldList& read) {
  ArrayOf(Member(object, "fields", where), list);
  if (read.fault) throw *read.fault;
  return std::move(read.fields);
}

struct ItemInput {
  int32_t itemType;
  std::deque<FieldInput> fields;
};

ItemInput Item(const Json& json, std::size_t index, FieldList& read) {
  const std::string where = "items[" + std::to_string(index) + "]";
  CheckKeys(json, {"itemType", "fields"}, where);
  const auto itemType =
      static_cast<int32_t>(Number(Member(json, "itemType", where), 1, 3, where + ".itemType"));
  return {itemType, Fields(json, where, where + ".fields", read)};
}

// Reads a message's JSON text as it streams in. Around the fields the document is built as an
// outline; each field's JSON is built alone, read into its list when it ends, and stands in the
// outline as null. A large message so never stands in memory as a document: its texts are held
// once, converted, and the outline costs a few bytes a field.
class MessageTextReader {
 public:
  using Builder = nlohmann::detail::json_sax_dom_parser<Json>;
  using String = Json::string_t;

  MessageTextReader(Json& outline, MessageFieldLists& lists)
      : outline_(outline, true), lists_(lists) {}

  bool null() {
    return Scalar([](Builder& b) { return b.null(); });
  }
  bool boolean(bool value) {
    return Scalar([&](Builder& b) { return b.boolean(value); });
  }
  bool number_integer(Json::number_integer_t value) {
    return Scalar([&](Builder& b) { return b.number_integer(value); });
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    return Scalar([&](Builder& b) { return b.number_unsigned(value); });
  }
  bool number_float(Json::number_float_t value, const String& text) {
    return Scalar([&](Builder& b) { return b.number_float(value, text); });
  }
  bool string(String& value) {
    return Scalar([&](Builder& b) { return b.string(value); });
  }
  bool binary(Json::binary_t& value) {
    return Scalar([&](Builder& b) { return b.binary(value); });
  }
  bool key(String& name) {
    if (field_) return field_->builder.key(name);
    key_ = name;
    return outline_.key(name);
  }
  bool start_object(std::size_t size) { return Start(true, size); }
  bool start_array(std::size_t size) { return Start(false, size); }
  bool end_object() { return End(true); }
  bool end_array() { return End(false); }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& error) {
    return outline_.parse_error(position, token, error);
  }

 private:
  // What an open container of the outline is to the message.
  enum class Role { kOther, kMessage, kMessageFields, kItems, kItem, kItemFields };
  struct Frame {
    Role role;
    std::size_t item = 0;      // kItem, kItemFields: the item's place in "items"
    std::size_t elements = 0;  // values begun inside it so far
  };
  // Where a value about to begin stands: a container's role, or a field of a list.
  struct Place {
    Role role = Role::kOther;
    std::size_t item = 0;
    FieldList* list = nullptr;
  };
  // One field's JSON, built alone.
  struct FieldBeingRead {
    explicit FieldBeingRead(const Place& place) : place(place) {}
    Place place;
    Json json;
    Builder builder{json, true};
    int depth = 0;
  };

  Place PlaceOfNext(bool object, bool array) {
    Place place;
    if (frames_.empty()) {
      if (object) place.role = Role::kMessage;
      return place;
    }
    Frame& top = frames_.back();
    place.item = top.item;
    switch (top.role) {
      case Role::kMessage:
        if (array && key_ == "fields") place.role = Role::kMessageFields;
        if (array && key_ == "items") place.role = Role::kItems;
        break;
      case Role::kMessageFields:
        place.list = &lists_.message;
        break;
      case Role::kItems:
        place.item = top.elements;
        if (object) place.role = Role::kItem;
        break;
      case Role::kItem:
        if (array && key_ == "fields") place.role = Role::kItemFields;
        break;
      case Role::kItemFields:
        place.list = &lists_.items[top.item];
        break;
      case Role::kOther:
        break;
    }
    ++top.elements;
    return place;
  }

  // A later member of the same name replaces an earlier one, as in a document.
  void Enter(const Place& place) {
    switch (place.role) {
      case Role::kMessageFields:
        lists_.message = {};
        break;
      case Role::kItems:
        lists_.items.clear();
        break;
      case Role::kItem:
        if (lists_.items.size() <= place.item) lists_.items.resize(place.item + 1);
        break;
      case Role::kItemFields:
        lists_.items[place.item] = {};
        break;
      default:
        break;
    }
    frames_.push_back(Frame{place.role, place.item, 0});
  }

  void ReadInto(const Place& place, const Json& json) {
    const bool inItem = place.list != &lists_.message;
    ReadField(*place.list, json, inItem ? ItemFieldsName(place.item) : "fields", inItem);
  }

  // A value that is no container: into the field being read, the outline, or (a field that is
  // no object, which reading it refuses) a field of its own.
  template <typename Event>
  bool Scalar(Event event) {
    if (field_) return event(field_->builder);
    const Place place = PlaceOfNext(false, false);
    if (place.list == nullptr) return event(outline_);
    Json value;
    Builder single(value, true);
    event(single);
    ReadInto(place, value);
    return outline_.null();
  }

  bool Start(bool object, std::size_t size) {
    if (++depth_ > platform::json::kMaxJsonDepth) throw platform::json::TooDeeplyNested();
    if (!field_) {
      const Place place = PlaceOfNext(object, !object);
      if (place.list == nullptr) {
        Enter(place);
        return object ? outline_.start_object(size) : outline_.start_array(size);
      }
      field_.emplace(place);
    }
    ++field_->depth;
    return object ? field_->builder.start_object(size) : field_->builder.start_array(size);
  }

  bool End(bool object) {
    --depth_;
    if (!field_) {
      frames_.pop_back();
      return object ? outline_.end_object() : outline_.end_array();
    }
    const bool done = object ? field_->builder.end_object() : field_->builder.end_array();
    if (--field_->depth > 0) return done;
    ReadInto(field_->place, field_->json);
    field_.reset();
    return done && outline_.null();
  }

  Builder outline_;
  MessageFieldLists& lists_;
  std::vector<Frame> frames_;  // the outline's open containers
  String key_;                 // the key of the member that begins next in the innermost object
  std::optional<FieldBeingRead> field_;
  int depth_ = 0;
};

[[noreturn]] void NotStored(const std::string& where) {
  throw JsonFault(where, "the field could not be stored");
}

// Stores the fields through the builder, which copies every value; each field read is dropped
// once stored, so that a long list is never held twice.
template <typename Container, typename Add>
void StoreFields(Container& container, std::deque<FieldInput>& fields, const std::string& list,
                 Add add) {
  try {
    container.fields.reserve(container.fields.size() + fields.size());  // grown once
  } catch (const std::bad_alloc&) {
    // Only room made early: the builder grows the list field by field, or says it cannot.
  }
  for (std::size_t i = 0; !fields.empty(); ++i) {
    if (!add(container, fields.front().keyword, fields.front().value)) {
      NotStored(FieldPlace(list, i, fields.front().keyword));
    }
    fields.pop_front();
  }
}

// Where the fields stand: the message's own fields first, then the items'.
MessagePlaces PlacesOf(const std::deque<FieldInput>& fields, const std::vector<ItemInput>& items) {
  MessagePlaces places;
  auto note = [&](const std::deque<FieldInput>& list, const std::string& name) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      const int32_t keyword = list[i].keyword;
      if (!places.firstOfKeyword.contains(keyword)) {
        places.firstOfKeyword.emplace(keyword, FieldPlace(name, i, keyword));
      }
      const auto* text = std::get_if<kvt::ValueText>(&list[i].value);
      if (text != nullptr && text->empty() && kvt::HasFlag(keyword, kvt::kSplittable)) {
        places.emptySplittableTexts.push_back(FieldPlace(name, i, keyword));
      }
    }
  };
  note(fields, "fields");
  for (std::size_t n = 0; n < items.size(); ++n) note(items[n].fields, ItemFieldsName(n));
  return places;
}

// Builds the message from the outline of its JSON and the fields read from it.
kvt::MessagePtr BuildMessage(const Json& json, MessageFieldLists lists, std::string& error,
                             MessagePlaces* places) {
  try {
    // Everything is read and checked before anything is built.
    CheckKeys(json, {"type", "codePage", "fields", "items"}, "message");
    const auto type = static_cast<int32_t>(Number(Member(json, "type", "message"), 0, 32, "type"));
    // "codePage" tells what a reading found; a composed text declares the native code page.
    if (json.contains("codePage")) Number(json["codePage"], 0, UINT32_MAX, "codePage");
    std::deque<FieldInput> fields = Fields(json, "message", "fields", lists.message);
    const Json& itemList = ArrayOf(Member(json, "items", "message"), "items");
    lists.items.resize(itemList.size());
    std::vector<ItemInput> items;
    for (std::size_t n = 0; n < itemList.size(); ++n) {
      items.push_back(Item(itemList[n], n, lists.items[n]));
    }
    // The reader refuses a body that ends before any message field.
    if (fields.empty()) throw JsonFault("fields", "a message needs at least one field");
    if (places != nullptr) *places = PlacesOf(fields, items);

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

}  // namespace

kvt::MessagePtr MessageFromJson(const MessageJson& json, std::string& error,
                                MessagePlaces* places) {
  return BuildMessage(json, FieldListsOf(json), error, places);
}

kvt::MessagePtr MessageFromJsonText(std::string text, std::string& error, MessagePlaces* places) {
  Json outline;
  MessageFieldLists lists;
  MessageTextReader reader(outline, lists);
  Json::sax_parse(text, &reader);
  std::string().swap(text);  // read: the message is built without it
  return BuildMessage(outline, std::move(lists), error, places);
}

std::string FieldPlaceOfKeyword(const MessagePlaces& places, int32_t keyword) {
  auto found = places.firstOfKeyword.find(keyword);
  return found == places.firstOfKeyword.end() ? "message" : found->second;
}

}  // namespace kvtconv

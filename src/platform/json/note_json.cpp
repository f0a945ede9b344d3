// NOTE JSON: {"unid": "<32 hex digits>", "items": [{"name", "type", "value"}, ...]}, items in
// note order. A value the typed forms cannot show exactly (text that is not UTF-8, a number
// that is not finite, a malformed timestamp, a file whose object is missing) is shown "raw".
// Input is checked whole before anything is created.

#include "platform/json/note_json.h"

#include <cmath>
#include <utility>

#include "platform/item_values.h"
#include "platform/json/base64.h"

namespace platform::json {
namespace {

using nlohmann::json;

// The type name of the fallback form, which carries "dataType" and "base64" instead of "value";
// TypeNameOf also returns it for a data type not in kTypeNames.
constexpr std::string_view kRaw = "raw";
constexpr uint32_t kWholeObject = 0xFFFFFFFFu;

struct TypeName {
  uint16_t dataType;
  std::string_view name;
};
// Maps data types to their JSON type names both ways, each searched linearly: TypeNameOf looks up
// by data type and ItemReader::Read by name.
constexpr TypeName kTypeNames[] = {
    {kTypeText, "text"},         {kTypeTextList, "textlist"}, {kTypeNumber, "number"},
    {kTypeTime, "time"},         {kTypeTimeList, "timelist"}, {kTypeNoteRefList, "noteref"},
    {kTypeFile, "file"},
};

// Well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates or values past
// U+10FFFF. Only such text can be a JSON string.
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    // Narrower second-byte bounds reject what the lead alone would allow: after E0 it must be
    // A0..BF (no overlong form), after ED 80..9F (no surrogates), after F0 90..BF, and after F4
    // 80..8F (nothing past U+10FFFF); for example, E0 80 80 fails because 0x80 < 0xA0.
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // Leads 80..C1 and F5..FF start no well-formed sequence; C0 and C1 could only begin overlong
      // two-byte forms.
      return false;
    }
    // A sequence cut off by the end of the text is refused, so no byte past the end is read.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

// ---- Note to JSON.

std::optional<json> TextsToJson(std::span<const std::string_view> texts) {
  // One text that is not UTF-8 makes the whole list none, so the item is shown raw rather than in
  // part.
  json list = json::array();
  for (const auto text : texts) {
    if (!IsUtf8(text)) return std::nullopt;
    list.push_back(std::string(text));
  }
  return list;
}

// TimestampToJson throws JsonError for a time it cannot show; here that becomes none, so the item
// falls back to raw instead of failing the whole note.
std::optional<json> TimeToJson(const Timestamp& time) {
  try {
    return TimestampToJson(time);
  } catch (const JsonError&) {
    return std::nullopt;
  }
}

std::optional<json> FileToJson(NoteHandle note, std::span<const std::byte> value) {
  const auto file = DecodeFile(value);
  if (!file || !IsUtf8(file->name)) return std::nullopt;
  MemHandle block = 0;
  // The file's bytes are a separate object in the note's database, read from offset 0 into a new
  // block; a failed read means the item is written raw.
  if (VDBDbReadObject(NoteDatabase(note), file->objectId, 0, kWholeObject, block) != kOk) {
    return std::nullopt;
  }
  std::optional<json> result;
  const uint32_t size = MemorySize(block);
  if (const std::byte* bytes = LockMemory(block); bytes != nullptr) {
    // The object must hold exactly the size the file value records; a mismatch leaves the result
    // none, so the item is written raw.
    if (size == file->size) {
      result = json{{"name", file->name},
                    {"size", size},
                    {"base64", EncodeBase64(std::span(bytes, size))}};
    }
    UnlockMemory(block);
  }
  FreeMemory(block);
  return result;
}

// The typed value, or none when only "raw" shows it exactly.
std::optional<json> TypedToJson(NoteHandle note, uint16_t dataType,
                                std::span<const std::byte> value) {
  // Each case returns none instead of throwing when the bytes do not decode or cannot be shown
  // exactly, and ItemToJson turns that into the raw form; a data type with no case is always raw.
  switch (dataType) {
    case kTypeText:
      return IsUtf8(AsText(value)) ? std::optional<json>(std::string(AsText(value)))
                                   : std::nullopt;
    case kTypeTextList: {
      const auto texts = DecodeTextList(value);
      return texts ? TextsToJson(*texts) : std::nullopt;
    }
    case kTypeNumber: {
      const auto number = DecodeNumber(value);
      if (!number || !std::isfinite(*number)) return std::nullopt;
      // A whole number prints without a fraction: 133, not 133.0.
      if (std::trunc(*number) == *number && std::fabs(*number) < 9.0e15) {
        return json(static_cast<int64_t>(*number));
      }
      return json(*number);
    }
    case kTypeTime: {
      const auto time = DecodeTime(value);
      return time ? TimeToJson(*time) : std::nullopt;
    }
    case kTypeTimeList: {
      const auto list = DecodeTimeList(value);
      // A time list is typed only if every time and both ends of every range can be shown; one bad
      // timestamp makes the whole item raw.
      if (!list) return std::nullopt;
      json times = json::array();
      json ranges = json::array();
      for (const auto& time : list->times) {
        auto text = TimeToJson(time);
        if (!text) return std::nullopt;
        times.push_back(*text);
      }
      for (const auto& range : list->ranges) {
        auto start = TimeToJson(range[0]);
        auto end = TimeToJson(range[1]);
        if (!start || !end) return std::nullopt;
        ranges.push_back(json::array({*start, *end}));
      }
      return json{{"times", times}, {"ranges", ranges}};
    }
    case kTypeNoteRefList: {
      const auto ids = DecodeNoteRefs(value);
      if (!ids) return std::nullopt;
      json list = json::array();
      for (const auto& id : *ids) list.push_back(UniversalIdText(id));
      return list;
    }
    case kTypeFile:
      return FileToJson(note, value);
    default:
      return std::nullopt;
  }
}

// ItemToJson calls this only after TypedToJson succeeded, which happens only for the types in
// kTypeNames, so from there the raw fallback is not reached.
std::string_view TypeNameOf(uint16_t dataType) {
  for (const auto& entry : kTypeNames) {
    if (entry.dataType == dataType) return entry.name;
  }
  return kRaw;
}

json ItemToJson(NoteHandle note, ItemId id) {
  std::string name;
  uint16_t flags = 0;
  ItemInfo info;
  // A failing status ends the whole conversion with its StatusText, not just this item.
  if (const Status status = QueryItem(note, id, name, flags, info); status != kOk) {
    throw JsonError(std::string("item cannot be read: ") + StatusText(status));
  }
  const std::byte* bytes = LockMemory(info.value);
  if (bytes == nullptr) throw JsonError("item \"" + name + "\": value cannot be read");
  // The value is copied and unlocked before decoding, so no lock is held while FileToJson reads
  // the file's object.
  const std::vector<std::byte> whole(bytes, bytes + info.valueLength);
  UnlockMemory(info.value);
  // The bytes after the first two are what both the typed decoders and the raw base64 see.
  const auto value = std::span(whole).subspan(2);
  if (auto typed = TypedToJson(note, info.dataType, value)) {
    return json{{"name", name}, {"type", TypeNameOf(info.dataType)}, {"value", *typed}};
  }
  return json{{"name", name}, {"type", kRaw}, {"dataType", info.dataType},
              {"base64", EncodeBase64(value)}};
}

// ---- JSON to a note. Everything is checked and encoded before the note is made.

struct PendingItem {
  std::string name;
  // Taken from kTypeNames or, for raw items, from "dataType"; NoteFromJson appends under kTypeFile
  // instead when file is set.
  uint16_t dataType = 0;
  Bytes value;                                   // for files: the value without object id
  std::optional<std::vector<std::byte>> file;   // the file's bytes, stored as an object
};

// Validates one element of "items" and encodes it into a PendingItem, failing with JsonError
// prefixed by where_, such as: item 3 ("Subject"): "type": expected a string. The constructor
// checks the object and its name first so that every later error names the item; Read moves
// pending_ out, so one reader yields one item.
class ItemReader {
 public:
  ItemReader(const json& item, std::size_t index) : item_(item) {
    where_ = "item " + std::to_string(index);
    if (!item.is_object()) Fail("expected an object");
    const json& name = Member("name");
    if (!name.is_string() || name.get_ref<const std::string&>().empty()) {
      Fail("\"name\": expected a non-empty string");
    }
    pending_.name = name.get<std::string>();
    where_ += " (\"" + pending_.name + "\")";
  }

  PendingItem Read() {
    const json& type = Member("type");
    if (!type.is_string()) Fail("\"type\": expected a string");
    const std::string& typeName = type.get_ref<const std::string&>();
    if (typeName == kRaw) {
      ReadRaw();
      return std::move(pending_);
    }
    for (const auto& entry : kTypeNames) {
      if (entry.name == typeName) {
        pending_.dataType = entry.dataType;
        ReadValue(Member("value"));
        return std::move(pending_);
      }
    }
    Fail("\"type\": unknown type \"" + typeName + "\"");
  }

 private:
  [[noreturn]] void Fail(const std::string& why) const { throw JsonError(where_ + ": " + why); }

  const json& Member(const char* key) const {
    auto it = item_.find(key);
    if (it == item_.end()) Fail(std::string("missing \"") + key + "\"");
    return *it;
  }

  std::string Text(const json& value, const std::string& what) const {
    if (!value.is_string()) Fail(what + ": expected a string");
    return value.get<std::string>();
  }

  Timestamp Time(const json& value, const std::string& what) const {
    try {
      // TimestampFromJson's own message is kept but prefixed with the item and the key it came
      // from.
      return TimestampFromJson(Text(value, what));
    } catch (const JsonError& e) {
      Fail(what + ": " + e.what());
    }
  }

  const json& Array(const json& value, const std::string& what) const {
    if (!value.is_array()) Fail(what + ": expected an array");
    return value;
  }

  // The encoders return none when the input exceeds what the stored form can hold; that becomes a
  // failure naming why.
  template <typename T>
  T Encoded(const std::optional<T>& value, const char* why) const {
    if (!value) Fail(std::string("\"value\": ") + why);
    return *value;
  }

  void ReadValue(const json& value) {
    // dataType here always comes from kTypeNames, so each of its types has a case.
    switch (pending_.dataType) {
      case kTypeText:
        pending_.value = AsTextBytes(Text(value, "\"value\""));
        break;
      case kTypeTextList: {
        std::vector<std::string> texts;
        for (const auto& text : Array(value, "\"value\"")) {
          texts.push_back(Text(text, "\"value\" entry"));
        }
        pending_.value = Encoded(EncodeTextList(texts), "too many or too long texts");
        break;
      }
      case kTypeNumber:
        if (!value.is_number()) Fail("\"value\": expected a number");
        pending_.value = EncodeNumber(value.get<double>());
        break;
      case kTypeTime:
        pending_.value = EncodeTime(Time(value, "\"value\""));
        break;
      case kTypeTimeList:
        ReadTimeList(value);
        break;
      case kTypeNoteRefList: {
        std::vector<UniversalId> ids;
        for (const auto& text : Array(value, "\"value\"")) {
          const auto id = ParseUniversalIdText(Text(text, "\"value\" entry"));
          if (!id) Fail("\"value\": expected identifiers of 32 hexadecimal digits");
          ids.push_back(*id);
        }
        pending_.value = Encoded(EncodeNoteRefs(ids), "too many identifiers");
        break;
      }
      case kTypeFile:
        ReadFile(value);
        break;
    }
  }

  void ReadTimeList(const json& value) {
    // Both "times" and "ranges" may be absent, each then leaving its list empty; a present one
    // must be an array.
    if (!value.is_object()) Fail("\"value\": expected an object with \"times\" and \"ranges\"");
    TimeList list;
    auto times = value.find("times");
    auto ranges = value.find("ranges");
    if (times != value.end()) {
      for (const auto& time : Array(*times, "\"times\"")) {
        list.times.push_back(Time(time, "\"times\" entry"));
      }
    }
    if (ranges != value.end()) {
      for (const auto& range : Array(*ranges, "\"ranges\"")) {
        if (!range.is_array() || range.size() != 2) Fail("\"ranges\": expected pairs of times");
        list.ranges.push_back({Time(range[0], "\"ranges\" entry"),
                               Time(range[1], "\"ranges\" entry")});
      }
    }
    pending_.value = Encoded(EncodeTimeList(list), "too many times");
  }

  void ReadFile(const json& value) {
    if (!value.is_object()) Fail("\"value\": expected an object with name, size and base64");
    auto member = [&](const char* key) -> const json& {
      auto it = value.find(key);
      if (it == value.end()) Fail(std::string("\"value\": missing \"") + key + "\"");
      return *it;
    };
    const std::string name = Text(member("name"), "\"name\"");
    const json& size = member("size");
    // is_number_unsigned rejects negative and fractional sizes, and the bound keeps the size
    // within 32 bits; the decoded bytes must then match it exactly.
    if (!size.is_number_unsigned() || size.get<uint64_t>() > UINT32_MAX) {
      Fail("\"size\": expected a whole number from 0 to 4294967295");
    }
    auto bytes = DecodeBase64(Text(member("base64"), "\"base64\""));
    if (!bytes) Fail("\"base64\": not base64");
    if (bytes->size() != size.get<uint64_t>()) Fail("\"size\" differs from the decoded size");
    if (name.size() > UINT16_MAX) Fail("\"name\": longer than 65535 bytes");
    pending_.value = AsTextBytes(name);
    pending_.file = std::move(bytes);
  }

  void ReadRaw() {
    const json& dataType = Member("dataType");
    if (!dataType.is_number_unsigned() || dataType.get<uint64_t>() > UINT16_MAX) {
      Fail("\"dataType\": expected a whole number from 0 to 65535");
    }
    auto bytes = DecodeBase64(Text(Member("base64"), "\"base64\""));
    if (!bytes) Fail("\"base64\": not base64");
    pending_.dataType = static_cast<uint16_t>(dataType.get<uint64_t>());
    // Raw bytes must still pass IsWellFormedValue for the declared data type before they are
    // accepted.
    if (!IsWellFormedValue(pending_.dataType, *bytes)) {
      Fail("\"base64\": not laid out as data type " + std::to_string(pending_.dataType) +
           " requires");
    }
    pending_.value = std::move(*bytes);
  }

  static Bytes AsTextBytes(const std::string& text) {
    const auto bytes = AsBytes(text);
    return Bytes(bytes.begin(), bytes.end());
  }

  const json& item_;
  std::string where_;
  PendingItem pending_;
};

// Closes the note and deletes its objects unless released.
class NoteUnderConstruction {
 public:
  // Owns a newly created note until Release; if anything throws before then, the destructor
  // deletes every object already stored for it and closes the note.
  NoteUnderConstruction(DbHandle database, NoteHandle note) : database_(database), note_(note) {}
  ~NoteUnderConstruction() {
    if (note_ == 0) return;
    for (uint32_t object : objects_) DeleteObject(database_, object);
    CloseNote(note_);
  }
  NoteUnderConstruction(const NoteUnderConstruction&) = delete;
  NoteUnderConstruction& operator=(const NoteUnderConstruction&) = delete;

  void AddObject(uint32_t object) { objects_.push_back(object); }
  NoteHandle Release() { return std::exchange(note_, 0); }

 private:
  DbHandle database_;
  NoteHandle note_;
  std::vector<uint32_t> objects_;
};

void Check(Status status, const std::string& what) {
  if (status != kOk) throw JsonError(what + ": " + StatusText(status));
}

}  // namespace

json NoteToJson(NoteHandle note) {
  NoteIdentity identity;
  Check(GetNoteHeader(note, identity), "note");
  json items = json::array();
  ItemInfo info;
  // FindItem and FindNextItem walk the items in note order until kItemNotFound; any other status
  // is an error, and a note with no items gives an empty list.
  Status status = FindItem(note, {}, info);
  while (status == kOk) {
    items.push_back(ItemToJson(note, info.item));
    status = FindNextItem(note, {}, info.item, info);
  }
  if (status != kItemNotFound) Check(status, "note items");
  return json{{"unid", UniversalIdText(identity.id)}, {"items", std::move(items)}};
}

NoteHandle NoteFromJson(const json& note, DbHandle database) {
  if (!note.is_object()) throw JsonError("note: expected an object");
  std::optional<UniversalId> unid;
  // "unid" is optional, but when present it must be a string of 32 hex digits; a non-string leaves
  // unid empty and fails the same way.
  if (auto it = note.find("unid"); it != note.end()) {
    if (it->is_string()) unid = ParseUniversalIdText(it->get_ref<const std::string&>());
    if (!unid) throw JsonError("\"unid\": expected 32 hexadecimal digits");
  }
  auto items = note.find("items");
  if (items == note.end() || !items->is_array()) throw JsonError("\"items\": expected an array");
  std::vector<PendingItem> pending;
  pending.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    pending.push_back(ItemReader((*items)[i], i).Read());
  }

  NoteHandle handle = 0;
  Check(CreateNote(database, handle), "note");
  // From here on, a thrown Check leaves the guard to close the note and delete the objects stored
  // so far.
  NoteUnderConstruction made(database, handle);
  if (unid) {
    NoteIdentity identity;
    Check(GetNoteHeader(handle, identity), "note");
    identity.id = *unid;
    Check(SetNoteHeader(handle, kNoteIdentitySelector, identity), "\"unid\"");
  }
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const PendingItem& item = pending[i];
    const std::string where = "item " + std::to_string(i) + " (\"" + item.name + "\")";
    if (!item.file) {
      Check(AppendItem(handle, kItemSummary, item.name, item.dataType, item.value), where);
      continue;
    }
    uint32_t object = 0;
    // The object is stored and registered for cleanup before the item is appended, so a failing
    // AppendItem still deletes it.
    Check(StoreObject(database, *item.file, object), where);
    made.AddObject(object);
    // The file value gets the new object's id, the byte count and the name that ReadFile kept in
    // value.
    const auto value = EncodeFile(FileValue{object, static_cast<uint32_t>(item.file->size()),
                                            std::string(AsText(item.value))});
    Check(AppendItem(handle, kItemSummary, item.name, kTypeFile, *value), where);
  }
  // Release hands the open note to the caller, who then owns closing it; the stored objects stay.
  return made.Release();
}

}  // namespace platform::json

#pragma once

// The KVT vocabulary: 53 keyword numbers with their names, flags and value kinds.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kvt {

enum class ValueKind : int32_t {
  Stamp = 0,
  HeaderNumber = 1,
  Empty = 2,
  Byte = 3,
  Short = 4,
  Long = 5,
  Text = 6,
  DateTime = 7,
  UniqueId = 8,
  // 9 is no value kind; every operation refuses it.
  Person = 10,
  RepeatRule = 11,
  CustomDates = 12,
  RepeatAction = 13,
  CreatorApp = 14,
  CodePage = 15,
  UnidList = 16,
};

enum KeywordFlags : uint32_t {
  kLengthPrefixed = 1,  // written as "%d:%u:"; otherwise "%d::"
  kSplittable = 2,      // cut into 74-byte chunks on continuation lines; empty value: no line
  kItemField = 4,       // may stand inside an item
  kStructural = 8,
  kHeaderField = 16,
};

struct KeywordEntry {
  std::string_view name;  // empty for unnamed rows
  uint32_t flags;
  ValueKind kind;
};

constexpr int32_t kKeywordCount = 53;

enum Keyword : int32_t {
  KVT_BODYBEGIN = 0,
  KVT_BODYEND = 1,
  KVT_TYPE = 2,
  KVT_SENDER = 3,
  KVT_RECIPIENT = 4,
  KVT_RECIPIENTCALENDAR = 5,
  KVT_CONTINUATION = 7,
  KVT_AUTOMATIC = 8,
  KVT_AGENTNAME = 9,
  KVT_AGENTRECIPIENT = 10,
  KVT_ATTACHMENT = 11,
  KVT_RESPONSE = 15,
  KVT_RESPONSE2 = 16,
  KVT_ITEMBEGIN = 20,
  KVT_ITEMEND = 21,
  KVT_ITEMTYPE = 22,
  KVT_EVENTUNIQUEID = 23,
  KVT_SUBJECT = 24,
  KVT_BODY = 25,
  KVT_EVENTFLAGS = 26,
  KVT_EVENTDATETIME = 27,
  KVT_EVENTDURATION = 29,
  KVT_EVENTREPEATDATES = 30,
  KVT_EVENTATTENDEE = 31,
  KVT_REPEATALGORITHM = 32,
  KVT_REPEATCUSTOM = 33,
  KVT_REPEATACTION = 34,
  KVT_REPEATENTITY = 35,
  KVT_REPEATUNIDS = 36,
  KVT_BROADCAST = 37,
  KVT_CONFIDENTIAL = 38,
  KVT_MSGSTAGE = 40,
  KVT_MSGORIGINALSENDER = 41,
  KVT_MSGCREATORAPP = 42,
  KVT_MSGNONDELIVERYCODE = 43,
  KVT_MSGORIGINALTYPE = 44,
  KVT_MSGNONDELIVERYSTRING = 45,
  KVT_MSGNONDELIVERYRECIPIENT = 46,
  KVT_CODEPAGE = 50,
  KVT_EVENTUNID = 51,
  KVT_APPTUNID = 52,
};

// The row of a keyword number; callers keep the number within 0 to 52.
const KeywordEntry& KeywordInfo(int32_t keyword);
inline bool IsKeyword(int32_t keyword) {
  return keyword >= 0 && keyword < kKeywordCount;
}
inline ValueKind KeywordKind(int32_t keyword) {
  return KeywordInfo(keyword).kind;
}
inline bool HasFlag(int32_t keyword, uint32_t flag) {
  return (KeywordInfo(keyword).flags & flag) != 0;
}
// The number of a named keyword ("KVT_SUBJECT"); none for an unknown or empty name.
[[nodiscard]] std::optional<int32_t> KeywordByName(std::string_view name);
// Kinds that a field can store: 2 to 8, 10 to 14 and 16.
[[nodiscard]] bool IsStorableKind(ValueKind kind);

// Where a field of a keyword may stand: the one rule that the reader, the writer's JSON input and
// the iCalendar bridge hold to.
enum class FieldPlace {
  kAllowed,
  // A structure keyword is no field: written as one, its line would end the body or an item, or
  // extend the value before it.
  kStructural,
  // Inside an item stand only the keywords flagged kItemField.
  kNotInItem,
};
inline FieldPlace PlaceOfField(int32_t keyword, bool inItem) {
  if (HasFlag(keyword, kStructural)) return FieldPlace::kStructural;
  if (inItem && !HasFlag(keyword, kItemField)) return FieldPlace::kNotInItem;
  return FieldPlace::kAllowed;
}

}  // namespace kvt

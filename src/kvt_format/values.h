#pragma once

// The value records that fields of a decomposed message store, one per value kind.
// Texts are in the native code page.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kvt_format/text_arena.h"
#include "platform/date_time_parts.h"

namespace kvt {

using platform::DateTimeParts;

// The texts of values. A message read from KVT text keeps its texts in an arena of its own,
// released with it (see DecomposedMessage); a value built elsewhere allocates as a string does.
using ValueText = std::basic_string<char, std::char_traits<char>, ArenaAllocator<char>>;

struct EventUniqueId {
  ValueText chair;
  DateTimeParts created{};     // seconds kept
  DateTimeParts firstStart{};  // the meeting's first-scheduled date-time
  friend bool operator==(const EventUniqueId&, const EventUniqueId&) = default;
};

// The codes a person value carries in personKind, personFlags and entryType.
enum PersonKind : uint32_t { kChairKind = 1, kTrackingKind = 4 };
enum PersonFlag : uint32_t { kChairFlag = 0x2, kOptionalFlag = 0x100 };
enum EntryType : uint32_t {
  kEntryUnspecified = 0,
  kEntryPerson = 2,
  kEntryResource = 3,
  kEntryRoom = 4,
};

struct PersonValue {
  ValueText name;
  uint32_t personKind = 0;
  uint32_t personFlags = 0;
  uint32_t entryType = 0;
  std::optional<ValueText> calendarServer{};
  std::optional<ValueText> calendarPath{};
  std::optional<ValueText> agentName{};
  std::optional<ValueText> reference{};
  std::optional<ValueText> extraText{};
  friend bool operator==(const PersonValue&, const PersonValue&) = default;
};

struct RepeatRule {
  DateTimeParts start;
  DateTimeParts until;
  uint16_t unit = 0;
  uint16_t interval = 0;
  int32_t adjust = 0;
  uint16_t how = 0;
  uint16_t count = 0;
  uint16_t forUnit = 0;
  uint16_t weekends = 0;
  friend bool operator==(const RepeatRule&, const RepeatRule&) = default;
};

// Occurrence i runs from starts[i] to ends[i]; both vectors always have the same size.
struct CustomDates {
  std::vector<DateTimeParts> starts;
  std::vector<DateTimeParts> ends;
  uint32_t count() const { return static_cast<uint32_t>(starts.size()); }
  friend bool operator==(const CustomDates&, const CustomDates&) = default;
};

struct RepeatAction {
  uint16_t action = 0;
  DateTimeParts date;
  friend bool operator==(const RepeatAction&, const RepeatAction&) = default;
};

struct CreatorApp {
  ValueText application;
  uint32_t number = 0;
  friend bool operator==(const CreatorApp&, const CreatorApp&) = default;
};

// A 16-byte universal id as four little-endian 32-bit words w0 to w3.
using Unid = std::array<uint32_t, 4>;

struct UnidList {
  std::vector<Unid> ids;
  uint32_t count() const { return static_cast<uint32_t>(ids.size()); }
  friend bool operator==(const UnidList&, const UnidList&) = default;
};

// A field's value. The alternative follows the keyword's value kind:
//   Empty -> std::monostate, Byte -> uint8_t, Short -> uint16_t, Long -> uint32_t,
//   Text -> ValueText, DateTime -> DateTimeParts, and the records above for their kinds.
using FieldValue = std::variant<std::monostate, uint8_t, uint16_t, uint32_t, ValueText,
                                DateTimeParts, EventUniqueId, PersonValue, RepeatRule, CustomDates,
                                RepeatAction, CreatorApp, UnidList>;

}  // namespace kvt

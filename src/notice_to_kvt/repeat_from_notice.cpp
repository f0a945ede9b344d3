#include "notice_to_kvt/repeat_from_notice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "host_access/durations.h"
#include "host_access/item_value_reader.h"
#include "notice_to_kvt/code_table.h"
#include "host_access/local_parts.h"
#include "platform/support_library.h"

namespace kvt {
namespace {

// The repeat texts count only by their first characters or their leading number.
constexpr uint16_t kRepeatTextSize = 10;

constexpr TextCode<uint16_t> kForUnits[] = {{"D", 0}, {"W", 1}, {"M", 2}, {"Y", 3}};
constexpr TextCode<uint16_t> kWeekends[] = {{"D", 0}, {"F", 1}, {"M", 2}, {"N", 3}, {"X", 4}};

ItemSearch FindRepeat(platform::NoteHandle note) {
  platform::ItemInfo info;
  return FindNoticeItem(note, "KalRepeat", info);
}

// What a reading of "RepeatDates" means for the repeat fields: none without a date.
RepeatRead DatesRead(TimeListRead read, const TimeList& list) {
  switch (read) {
    case TimeListRead::kRead:
      return list.times.empty() ? RepeatRead::kNone : RepeatRead::kRead;
    case TimeListRead::kAbsent:
      return RepeatRead::kNone;
    default:
      return RepeatRead::kFailed;
  }
}

std::string RepeatText(platform::NoteHandle note, std::string_view name) {
  return platform::ReadTextItem(note, name, kRepeatTextSize);
}

std::string_view FirstCharacter(const std::string& text) {
  return std::string_view(text).substr(0, 1);
}

// "RepeatFor" truncated toward zero, its low 16 bits; 0 when it cannot be read.
uint16_t RepeatCount(platform::NoteHandle note) {
  double number = 0;
  if (!platform::ReadNumberItem(note, "RepeatFor", number) || !std::isfinite(number) ||
      std::fabs(number) >= 9.2e18) {
    return 0;
  }
  return static_cast<uint16_t>(static_cast<int64_t>(number));
}

// "RepeatAdjust": n, and a = (w - 1) * 7 + d for a text "w.d" (week w of the month, day d).
struct Adjust {
  int32_t n = 0;
  int32_t a = 0;
};

Adjust ReadAdjust(platform::NoteHandle note) {
  const std::string text = RepeatText(note, "RepeatAdjust");
  const auto point = text.find('.');
  if (point == std::string::npos) return Adjust{platform::ParseLong(text), 0};
  const int32_t week = std::max(platform::ParseLong(text.substr(0, point)), int32_t{0});
  const int32_t day = platform::ParseLong(text.substr(point + 1));
  return Adjust{week, 7 * week + day - 7};
}

struct UnitCodes {
  uint16_t unit = 0;
  int32_t adjust = 0;
};

// "RepeatUnit" with the numbers of "RepeatAdjust": the unit and its refinement.
UnitCodes ReadUnit(platform::NoteHandle note, const Adjust& adjust) {
  const std::string text = RepeatText(note, "RepeatUnit");
  switch (text.empty() ? '\0' : text[0]) {
    case 'D':
      return {0, 0};
    case 'W':
      return {1, adjust.n};
    case 'M':
      if (text.size() > 1 && text[1] == 'D') return {2, adjust.n > 0 ? adjust.n - 1 : adjust.a};
      return {3, adjust.a};
    case 'Y':
      return {4, 0};
    case 'C':
      return {5, 0};
    default:
      return {0, 0};
  }
}

// The repeat interval counts from 0: "every 2nd" is 1.
uint16_t ReadInterval(platform::NoteHandle note) {
  const int32_t interval = platform::ParseLong(RepeatText(note, "RepeatInterval"));
  return static_cast<uint16_t>(interval > 0 ? interval - 1 : 0);
}

DateTimeParts WithTimeOfDay(DateTimeParts date, const DateTimeParts& time) {
  date.hour = time.hour;
  date.minute = time.minute;
  return date;
}

// The meeting's length in minutes; none when its times cannot be compared or the length is
// beyond what date arithmetic takes.
std::optional<int32_t> MeetingLength(const DateTimeParts& start, const DateTimeParts& end) {
  const auto minutes = MinutesBetween(start, end);
  if (!minutes || *minutes < std::numeric_limits<int32_t>::min() ||
      *minutes > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(*minutes);
}

}  // namespace

RepeatRead ReadRepeatRule(platform::NoteHandle note, RepeatRule& rule) {
  if (const ItemSearch repeat = FindRepeat(note); repeat != ItemSearch::kFound) {
    return repeat == ItemSearch::kAbsent ? RepeatRead::kNone : RepeatRead::kFailed;
  }
  platform::Timestamp start;
  if (platform::ReadTimeItem(note, "RepeatStartDate", start)) {
    rule.start = LocalPartsFromTimestamp(start);
  }
  TimeList dates;
  const TimeListRead listed = ReadTimeList(note, "RepeatDates", dates);
  if (const RepeatRead read = DatesRead(listed, dates); read != RepeatRead::kRead) return read;
  rule.until = LocalPartsFromTimestamp(dates.times.back());
  rule.how = RepeatText(note, "RepeatHow").starts_with('F') ? 1 : 0;
  rule.forUnit =
      LookupCode(kForUnits, FirstCharacter(RepeatText(note, "RepeatForUnit")), uint16_t{0});
  rule.count = RepeatCount(note);
  rule.interval = ReadInterval(note);
  const UnitCodes unit = ReadUnit(note, ReadAdjust(note));
  rule.unit = unit.unit;
  rule.adjust = unit.adjust;
  rule.weekends =
      LookupCode(kWeekends, FirstCharacter(RepeatText(note, "RepeatWeekends")), uint16_t{0});
  return RepeatRead::kRead;
}

RepeatRead ReadCustomDates(platform::NoteHandle note, CustomDates& dates) {
  if (const ItemSearch repeat = FindRepeat(note); repeat != ItemSearch::kFound) {
    return repeat == ItemSearch::kAbsent ? RepeatRead::kNone : RepeatRead::kFailed;
  }
  platform::Timestamp startTime;
  platform::Timestamp endTime;
  if (!platform::ReadTimeItem(note, "EndDateTime", endTime) ||
      !platform::ReadTimeItem(note, "StartDateTime", startTime)) {
    return RepeatRead::kFailed;
  }
  const DateTimeParts start = LocalPartsFromTimestamp(startTime);
  const DateTimeParts end = LocalPartsFromTimestamp(endTime);
  TimeList list;
  const TimeListRead listed = ReadTimeList(note, "RepeatDates", list);
  if (listed == TimeListRead::kAbsent) {
    // A repeating meeting without its dates has one occurrence: itself.
    dates.starts.assign(1, start);
    dates.ends.assign(1, end);
    return RepeatRead::kRead;
  }
  if (const RepeatRead read = DatesRead(listed, list); read != RepeatRead::kRead) return read;
  // Every occurrence lasts as long as the meeting, even when the meeting runs past midnight.
  const auto length = MeetingLength(start, end);
  if (!length) return RepeatRead::kFailed;
  dates.starts.clear();
  dates.ends.clear();
  for (const platform::Timestamp& time : list.times) {
    const DateTimeParts occurrenceStart = WithTimeOfDay(LocalPartsFromTimestamp(time), start);
    DateTimeParts occurrenceEnd = occurrenceStart;
    if (!platform::AddToDateTimeParts(occurrenceEnd, *length)) return RepeatRead::kFailed;
    dates.starts.push_back(occurrenceStart);
    dates.ends.push_back(occurrenceEnd);
  }
  return RepeatRead::kRead;
}

}  // namespace kvt

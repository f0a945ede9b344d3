#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "host_access/durations.h"
#include "host_access/item_value_reader.h"
#include "host_access/note_items.h"
#include "kvt_format/message_types.h"
#include "notice_to_kvt/event_times_internal.h"
#include "platform/support_library.h"

namespace kvt {
namespace {

constexpr uint16_t kRangeTextSize = 100;
constexpr int32_t kMinutesPerDay = 1440;

// What "KVT_EVENTDURATION" holds.
constexpr int64_t kLongestDuration = 0xFFFF;

// A time of the meeting as the notice holds it: an instant, or a date without a time of day
// (an all-day meeting).
struct MeetingTime {
  platform::Timestamp time;
  DateTimeParts parts;  // server local time
  bool dateOnly = false;
};

enum class Bound { kStart, kEnd };

// A date without a time of day starts at 00:00 of that date and ends at 00:00 of the day after
// it: the whole day belongs to the meeting.
bool ReadMeetingTime(platform::NoteHandle note, std::string_view item, Bound bound,
                     MeetingTime& meetingTime) {
  if (!platform::ReadTimeItem(note, item, meetingTime.time) ||
      !SplitToLocalParts(meetingTime.time, meetingTime.parts)) {
    return false;
  }
  // A date splits with no hour: 255 in the parts.
  meetingTime.dateOnly = meetingTime.parts.hour == 255;
  if (!meetingTime.dateOnly) return true;
  meetingTime.parts.hour = meetingTime.parts.minute = meetingTime.parts.second = 0;
  return bound == Bound::kStart || platform::AddToDateTimeParts(meetingTime.parts, kMinutesPerDay);
}

// The time that passes from start to end, whatever the clock does meanwhile. Two dates are
// whole days of the calendar: an all-day meeting lasts 1,440 minutes a day.
std::optional<int64_t> MeetingLength(const MeetingTime& start, const MeetingTime& end) {
  if (start.dateOnly && end.dateOnly) return MinutesBetween(start.parts, end.parts);
  platform::Timestamp from = start.time;
  platform::Timestamp to = end.time;
  if ((start.dateOnly && !TimestampFromLocalParts(start.parts, from)) ||
      (end.dateOnly && !TimestampFromLocalParts(end.parts, to))) {
    return std::nullopt;
  }
  return ElapsedMinutes(from, to);
}

std::optional<int> TwoDigits(std::string_view text) {
  if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') {
    return std::nullopt;
  }
  return (text[0] - '0') * 10 + (text[1] - '0');
}

std::optional<int> LeadingHour(std::string_view text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  int hour = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    hour = hour * 10 + (c - '0');
  }
  return hour;
}

// A time of day on the 12-hour clock, "11:30:00 AM", on the date of day. None when the text is
// no such time.
std::optional<DateTimeParts> ClockTime(std::string_view text, const DateTimeParts& day) {
  const auto first = text.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find(':', first + 1);
  if (second == std::string_view::npos || second < first + 3) return std::nullopt;
  auto hour = LeadingHour(text.substr(0, first));
  const auto minute = TwoDigits(text.substr(second - 2, 2));
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  const bool afternoon = text.find('P') != std::string_view::npos;
  const bool morning = text.find('A') != std::string_view::npos;
  if (afternoon && *hour < 12) *hour += 12;
  if (morning && *hour == 12) *hour = 0;  // 12:30 AM is half past midnight
  DateTimeParts parts = day;
  parts.hour = static_cast<uint8_t>(*hour);
  parts.minute = static_cast<uint8_t>(*minute);
  parts.second = 0;
  return parts;
}

// The length of the first range of "NewTimeRange", read from the range's text as the platform
// writes it ("10:00:00 AM - 11:30:00 AM") on the date of the new start.
std::optional<int64_t> RescheduledLength(platform::NoteHandle note, const DateTimeParts& newStart) {
  platform::TimeList list;
  if (ReadTimeList(note, "NewTimeRange", list) != ItemRead::kRead || list.ranges.empty()) {
    return std::nullopt;
  }
  const platform::Timestamp range[2] = {list.ranges.front()[0], list.ranges.front()[1]};
  std::string text;
  if (platform::TimestampToText(platform::TimeFormat{0, 0, 0, 1}, range, text, kRangeTextSize) !=
      platform::kOk) {
    return std::nullopt;
  }
  const auto dash = text.find('-');
  if (dash == std::string::npos || dash == 0 || dash + 2 > text.size()) return std::nullopt;
  const auto start = ClockTime(std::string_view(text).substr(0, dash - 1), newStart);
  const auto end = ClockTime(std::string_view(text).substr(dash + 2), newStart);
  if (!start || !end) return std::nullopt;
  auto length = MinutesBetween(*start, *end);
  // The text has no dates: an end before the start is on the next day.
  if (length && *length < 0) *length += kMinutesPerDay;
  return length;
}

// The original start as 16 hexadecimal digits, high word first.
bool AddOriginalStart(platform::NoteHandle note, DecomposedItem& item) {
  platform::Timestamp original;
  if (!platform::ReadTimeItem(note, "StartDateTime", original)) return false;
  char text[17];
  std::snprintf(text, sizeof text, "%08X%08X", original.high, original.low);
  return AddItemField(item, KVT_SUBJECT, ValueText(text));
}

}  // namespace

bool AddEventTimes(platform::NoteHandle note, DecomposedItem& item, int32_t messageType,
                   Failure& failure) {
  const bool reschedule = messageType == kRescheduleType;
  if (reschedule && !AddOriginalStart(note, item)) {
    return Fail(failure, "the original start cannot be read", "StartDateTime");
  }
  const std::string_view startItem = reschedule ? "NewDate" : "StartDateTime";
  MeetingTime start;
  if (!ReadMeetingTime(note, startItem, Bound::kStart, start)) {
    return Fail(failure, "the start cannot be read", startItem);
  }
  if (!AddItemField(item, KVT_EVENTDATETIME, start.parts)) {
    return Fail(failure, "the start cannot be added", startItem);
  }
  std::optional<int64_t> length;
  if (reschedule) {
    length = RescheduledLength(note, start.parts);
  } else if (MeetingTime end; ReadMeetingTime(note, "EndDateTime", Bound::kEnd, end)) {
    length = MeetingLength(start, end);
  }
  if (!length) {
    return Fail(failure, "the meeting's length cannot be told",
                reschedule ? "NewTimeRange" : "EndDateTime");
  }
  // A length that the field cannot hold is refused: a wrapped one would be a wrong meeting.
  if (*length < 0 || *length > kLongestDuration) {
    return Fail(failure,
                std::string(reschedule ? "NewTimeRange" : "StartDateTime to EndDateTime") +
                    " is " + std::to_string(*length) + " minutes, not 0 to " +
                    std::to_string(kLongestDuration),
                "KVT_EVENTDURATION");
  }
  return AddItemField(item, KVT_EVENTDURATION, static_cast<uint16_t>(*length)) ||
         Fail(failure, "the length cannot be added", "EndDateTime");
}

}  // namespace kvt

#include "kvt_to_notice/field_writer_internal.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <type_traits>

#include "host_access/durations.h"
#include "host_access/identifier_text.h"
#include "host_access/local_parts.h"
#include "host_access/note_items.h"
#include "kvt_format/code_table.h"
#include "kvt_format/message_types.h"
#include "kvt_to_notice/identity_and_attendees_internal.h"
#include "kvt_to_notice/repeat_to_notice_internal.h"
#include "platform/item_values.h"
#include "platform/support_library.h"
#include "platform/velto_api.h"

namespace kvt {
namespace {

using platform::Timestamp;

constexpr std::string_view kNoFirstStart = "the item has no KVT_EVENTUNIQUEID to give the first start";

bool IsMarker(const DateTimeParts& parts, uint8_t mark) {
  return parts.year == mark && parts.month == mark && parts.day == mark && parts.hour == mark &&
         parts.minute == mark && parts.second == mark;
}
bool IsMaximumMarker(const DateTimeParts& parts) { return IsMarker(parts, 2); }
bool IsMinimumMarker(const DateTimeParts& parts) { return IsMarker(parts, 1); }

bool IsSpecial(const Timestamp& time) {
  Timestamp minimum, maximum;
  platform::SetSpecialTimestamp(0, minimum);
  platform::SetSpecialTimestamp(1, maximum);
  return time == minimum || time == maximum;
}

bool TimestampFromParts(const DateTimeParts& parts, Timestamp& time) {
  if (IsMaximumMarker(parts)) {
    platform::SetSpecialTimestamp(1, time);
    return true;
  }
  if (IsMinimumMarker(parts)) {
    platform::SetSpecialTimestamp(0, time);
    return true;
  }
  return TimestampFromLocalParts(parts, time);
}

// The end of what starts at from and lasts minutes: that much time later, whatever the clock
// does meanwhile (a start in the hour a spring-forward day skips still lasts its minutes). What
// starts at midnight and lasts whole days is an all-day event: it ends at midnight that many
// calendar days later, also when a day between is 23 or 25 hours long. A special timestamp is
// an open time: its end is itself.
bool EndAfter(const Timestamp& from, uint16_t minutes, Timestamp& end) {
  if (IsSpecial(from)) {
    end = from;
    return true;
  }
  constexpr uint16_t kMinutesPerDay = 1440;
  DateTimeParts parts;
  if (minutes > 0 && minutes % kMinutesPerDay == 0 && SplitToLocalParts(from, parts) &&
      parts.hour == 0 && parts.minute == 0 && parts.second == 0) {
    return platform::AddToDateTimeParts(parts, minutes) && TimestampFromLocalParts(parts, end);
  }
  const auto to = AddElapsedMinutes(from, minutes);
  if (!to) return false;
  end = *to;
  // An end past 31 December 9999 on the server's clock is no date of the platform.
  return SplitToLocalParts(end, parts);
}

// A timestamp as the running start: a special timestamp as its marker.
bool PartsFromTimestamp(const Timestamp& time, DateTimeParts& parts) {
  if (IsSpecial(time)) {
    parts = LocalPartsFromTimestamp(time);
    return true;
  }
  return SplitToLocalParts(time, parts);
}

bool WriteTime(platform::NoteHandle note, std::string_view item, const Timestamp& time) {
  return platform::WriteTimeItem(note, item, time) == platform::kOk;
}

// Parts of server local time; a marker is written as its special timestamp.
bool WriteTime(platform::NoteHandle note, std::string_view item, const DateTimeParts& parts) {
  Timestamp time;
  return TimestampFromParts(parts, time) && WriteTime(note, item, time);
}

bool WriteStart(platform::NoteHandle note, const DateTimeParts& start) {
  return WriteTime(note, "StartDateTime", start) && WriteTime(note, "StartDate", start);
}

bool WriteSender(NoticeWriteState& state, const PersonValue& person, const DecomposedItem*) {
  return NoticeSetName(state.note, "Principal", person.name) &&
         NoticeSetName(state.note, "INVITEENAME", person.name);
}

bool WriteResponse(NoticeWriteState& state, const ValueText& text, const DecomposedItem*) {
  // A delegation names the delegate where other replies give their reason.
  if (state.messageType == kDelegationType) return NoticeSetName(state.note, "DELEGEE", text);
  return NoticeSetText(state.note, "Reason", text);
}

bool WriteReason(NoticeWriteState& state, const ValueText& text, const DecomposedItem*) {
  return NoticeSetText(state.note, "Reason", text);
}

bool WriteBody(NoticeWriteState& state, const ValueText& text, const DecomposedItem*) {
  return NoticeSetText(state.note, "Topic", text);
}

// At most two bytes of the native text, never half of a double-byte character (code page 932
// and its kin): half a character cannot be translated and would cost the whole notice.
std::string_view BroadcastPrefix(std::string_view text) {
  constexpr std::size_t kLongest = 2;
  std::size_t cut = 0;
  while (cut < text.size()) {
    const std::size_t width =
        platform::IsNativeLeadByte(static_cast<unsigned char>(text[cut])) ? 2 : 1;
    if (cut + width > kLongest) break;
    cut += width;
  }
  return text.substr(0, cut);
}

bool WriteBroadcast(NoticeWriteState& state, const ValueText& text, const DecomposedItem*) {
  return NoticeSetText(state.note, "Broadcast", BroadcastPrefix(text)) &&
         NoticeSetText(state.note, "AppointmentType", "3");
}

bool WriteStage(NoticeWriteState& state, uint16_t& stage, const DecomposedItem*) {
  // The stage a Velto notice expects of these types, whatever the sender numbered.
  if (state.messageType == kAcceptType || state.messageType == kDeclineType) stage = 12;
  if (state.messageType == kOriginalSenderType) stage = 1;
  return NoticeSetNumber(state.note, "SequenceNum", stage);
}

bool WriteOriginalSender(NoticeWriteState& state, const PersonValue& person,
                         const DecomposedItem*) {
  return NoticeSetName(state.note, "Chair", person.name);
}

// A type-6 message carries its start in the subject: two groups of up to 8 hexadecimal digits,
// the timestamp's high word, then its low word. Anything else is no start: a time that the
// platform cannot split would be written as a meeting time that is none.
bool WriteSubject(NoticeWriteState& state, const ValueText& text, const DecomposedItem*) {
  if (state.messageType != kSubjectStartType) return true;
  std::array<uint32_t, 2> words{};  // high word, low word
  const bool read = ReadHexGroups(text, words) == words.size();
  const Timestamp start{words[1], words[0]};
  DateTimeParts split;
  if (!read || !SplitToLocalParts(start, split)) {
    return Fail(state.failure, "no timestamp in the subject");
  }
  state.subjectStart = start;
  return WriteTime(state.note, "StartDateTime", start) && WriteTime(state.note, "StartDate", start);
}

bool WriteEventDateTime(NoticeWriteState& state, const DateTimeParts& when,
                        const DecomposedItem* item) {
  if (state.messageType == kRescheduleType) {
    // A new date proposed for a meeting whose start stays its first-scheduled one.
    const DateTimeParts* firstStart = FirstStartOfItem(item);
    if (firstStart == nullptr) return Fail(state.failure, kNoFirstStart);
    if (!WriteTime(state.note, "NewDate", when) || !WriteStart(state.note, *firstStart)) {
      return false;
    }
  } else if (state.messageType != kSubjectStartType && !WriteStart(state.note, when)) {
    return false;
  }
  state.runningStart = when;
  return true;
}

// Type 12: the end of the meeting as scheduled, and the proposed range as a time pair. The
// running start moves on by the duration after each end of the range.
bool WriteProposedRange(NoticeWriteState& state, uint16_t minutes, const DecomposedItem* item) {
  const DateTimeParts* firstStart = FirstStartOfItem(item);
  if (firstStart == nullptr) return Fail(state.failure, kNoFirstStart);
  Timestamp scheduled, scheduledEnd;
  if (!TimestampFromParts(*firstStart, scheduled) || !EndAfter(scheduled, minutes, scheduledEnd) ||
      !WriteTime(state.note, "EndDateTime", scheduledEnd)) {
    return false;
  }
  platform::TimeList list;
  std::array<Timestamp, 2>& range = list.ranges.emplace_back();
  Timestamp next;
  if (!TimestampFromParts(state.runningStart, range[0]) ||
      !EndAfter(range[0], minutes, range[1]) || !EndAfter(range[1], minutes, next) ||
      !PartsFromTimestamp(next, state.runningStart)) {
    return Fail(state.failure, "the proposed time range is no valid time");
  }
  if (const auto value = platform::EncodeTimeList(list)) {
    platform::AppendItem(state.note, 0, "NewTimeRange", platform::kTypeTimeList, *value);
  }
  return true;
}

bool WriteEventDuration(NoticeWriteState& state, const uint16_t& minutes,
                        const DecomposedItem* item) {
  if (state.messageType == kRescheduleType) return WriteProposedRange(state, minutes, item);
  Timestamp start, end;
  if (state.messageType == kSubjectStartType) {
    // Without the subject's start there is nothing to count the duration from.
    if (!state.subjectStart) {
      return Fail(state.failure, "the duration comes before the subject that holds the start");
    }
    start = *state.subjectStart;
    // A date without a time of day counts from the time its local parts read (00:00:01).
    if (!IsInstant(start) &&
        !TimestampFromLocalParts(LocalPartsFromTimestamp(*state.subjectStart), start)) {
      return false;
    }
    return EndAfter(start, minutes, end) && WriteTime(state.note, "EndDateTime", end);
  }
  if (!TimestampFromParts(state.runningStart, start) || !EndAfter(start, minutes, end) ||
      !WriteTime(state.note, "EndDateTime", end) ||
      !PartsFromTimestamp(end, state.runningStart)) {
    return false;
  }
  // Notices of the meeting itself are kept until the meeting has ended.
  return !DescribesMeeting(state.messageType) || WriteTime(state.note, "$NoPurge", end);
}

using FieldHandler = bool (*)(NoticeWriteState&, DecomposedField&, const DecomposedItem*);

// Adapts a handler of one value type to the dispatch table; a value of another type than the
// keyword's fails the field.
template <typename Value, bool (*Write)(NoticeWriteState&, Value&, const DecomposedItem*)>
bool Typed(NoticeWriteState& state, DecomposedField& field, const DecomposedItem* item) {
  auto* value = std::get_if<std::remove_const_t<Value>>(&field.value);
  if (value == nullptr) return Fail(state.failure, "the value is not of the keyword's kind");
  return Write(state, *value, item);
}

struct FieldHandlerEntry {
  int32_t keyword;
  FieldHandler handler;
};

constexpr FieldHandlerEntry kFieldHandlers[] = {
    {KVT_SENDER, Typed<const PersonValue, WriteSender>},
    {KVT_RESPONSE, Typed<const ValueText, WriteResponse>},
    {KVT_RESPONSE2, Typed<const ValueText, WriteReason>},
    {KVT_EVENTUNIQUEID, Typed<const EventUniqueId, WriteEventUniqueId>},
    {KVT_SUBJECT, Typed<const ValueText, WriteSubject>},
    {KVT_BODY, Typed<const ValueText, WriteBody>},
    {KVT_EVENTDATETIME, Typed<const DateTimeParts, WriteEventDateTime>},
    {KVT_EVENTDURATION, Typed<const uint16_t, WriteEventDuration>},
    {KVT_EVENTATTENDEE, Typed<const PersonValue, WriteEventAttendee>},
    {KVT_REPEATALGORITHM, Typed<const RepeatRule, WriteRepeatRule>},
    {KVT_REPEATCUSTOM, Typed<const CustomDates, WriteCustomDates>},
    {KVT_BROADCAST, Typed<const ValueText, WriteBroadcast>},
    {KVT_MSGSTAGE, Typed<uint16_t, WriteStage>},
    {KVT_MSGORIGINALSENDER, Typed<const PersonValue, WriteOriginalSender>},
};

}  // namespace

const DateTimeParts* FirstStartOfItem(const DecomposedItem* item) {
  if (item == nullptr) return nullptr;
  const FieldValue* value = FindItemField(*item, KVT_EVENTUNIQUEID);
  const auto* id = value != nullptr ? std::get_if<EventUniqueId>(value) : nullptr;
  return id != nullptr ? &id->firstStart : nullptr;
}

bool KvtInvitationAddField(NoticeWriteState& state, DecomposedField& field,
                           const DecomposedItem* item) {
  const auto* entry = FindRow(kFieldHandlers, &FieldHandlerEntry::keyword, field.keyword);
  // Keywords that the notice has no place for need nothing.
  if (entry == nullptr || entry->handler(state, field, item)) return true;
  Fail(state.failure, "an item of the notice cannot be written", KeywordInfo(field.keyword).name,
       field.line);
  InStep(state.failure, "KvtInvitationAddField");
  return false;
}

}  // namespace kvt

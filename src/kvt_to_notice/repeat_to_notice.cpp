#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host_access/identifier_text.h"
#include "host_access/note_items.h"
#include "kvt_to_notice/notice_writer.h"
#include "kvt_to_notice/repeat_to_notice_internal.h"
#include "platform/item_values.h"

namespace kvt {
namespace {

// Code tables of a repeat rule; a code beyond a table takes its first entry.
constexpr std::string_view kRepeatUnits[] = {"D", "W", "MD", "MP", "YD", "C"};
constexpr std::string_view kRepeatIntervals[] = {"1", "2", "3", "4", "5", "6", "7", "8"};
constexpr std::string_view kRepeatForUnits[] = {"D", "W", "M", "Y"};
constexpr std::string_view kRepeatWeekends[] = {"D", "F", "M", "N", "X"};

template <std::size_t N>
std::string_view CodeText(const std::string_view (&table)[N], uint16_t code) {
  return code < N ? table[code] : table[0];
}

constexpr uint16_t kRepeatForCount = 1;
constexpr uint16_t kWeekly = 1;
constexpr uint16_t kMonthlyByDate = 2;
constexpr uint16_t kMonthlyByPosition = 3;
constexpr std::size_t kMaxRepeatDates = 0xFFFF;  // the 16-bit count of a time list

// RepeatAdjust of the weekly and the two monthly units; the monthly ones count from 1 where
// the rule counts from 0, and the by-position one splits the rule's number into week and day.
std::string RepeatAdjustText(uint16_t unit, int32_t adjust) {
  char text[24] = "";
  if (unit == kWeekly) {
    std::snprintf(text, sizeof text, "%d", adjust);
  } else if (unit == kMonthlyByDate) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(adjust) + 1);
  } else if (unit == kMonthlyByPosition) {
    const auto position = static_cast<uint32_t>(adjust);
    std::snprintf(text, sizeof text, "%u.%u", position / 7 + 1, position % 7);
  }
  return text;
}

// The entries of a text or text-list item; none for an item of another type.
std::optional<std::vector<std::string>> TextEntries(const platform::ItemInfo& info) {
  const std::byte* address = platform::LockMemory(info.value);
  if (address == nullptr) return std::nullopt;
  std::optional<std::vector<std::string>> entries;
  if (const auto value = platform::SplitDataType(std::span(address, info.valueLength))) {
    if (value->dataType == platform::kTypeText) {
      entries.emplace(1, std::string(platform::AsText(value->value)));
    } else if (value->dataType == platform::kTypeTextList) {
      if (const auto texts = platform::DecodeTextList(value->value)) {
        entries.emplace(texts->begin(), texts->end());
      }
    }
  }
  platform::UnlockMemory(info.value);
  return entries;
}

// Appends the texts to a text-list item, made when absent, in one write: a long list appended
// entry by entry would be rewritten once per entry.
platform::Status AppendTextEntries(platform::NoteHandle note, std::string_view name,
                                   const std::vector<std::string>& texts) {
  if (texts.empty()) return platform::kOk;
  std::vector<std::string> entries;
  platform::ItemInfo info;
  if (const platform::Status status = platform::FindItem(note, name, info);
      status != platform::kItemNotFound) {
    if (status != platform::kOk) return status;
    auto existing = TextEntries(info);
    if (!existing) return platform::kWrongDataType;
    entries = std::move(*existing);
  }
  entries.insert(entries.end(), texts.begin(), texts.end());
  const auto list = platform::EncodeTextList(entries);
  if (!list) return platform::kBadArgument;
  return platform::WriteItem(note, platform::kItemSummary, name, platform::kTypeTextList, *list);
}

}  // namespace

bool WriteRepeatRule(NoticeWriteState& state, const RepeatRule& rule, const DecomposedItem*) {
  const platform::NoteHandle note = state.note;
  // Only the final Broadcast decides: a rule missing some repeat items still repeats, so the
  // results of the other writes are not tested.
  (void)NoticeSetText(note, "KalRepeat", "1");
  if (rule.unit == kWeekly || rule.unit == kMonthlyByDate || rule.unit == kMonthlyByPosition) {
    platform::WriteTextItem(note, "RepeatAdjust", RepeatAdjustText(rule.unit, rule.adjust));
  }
  platform::WriteTextItem(note, "RepeatUnit", CodeText(kRepeatUnits, rule.unit));
  platform::WriteTextItem(note, "RepeatInterval", CodeText(kRepeatIntervals, rule.interval));
  if (rule.how == kRepeatForCount) {
    platform::WriteTextItem(note, "RepeatHow", "F");
    platform::WriteTextItem(note, "RepeatForUnit", CodeText(kRepeatForUnits, rule.forUnit));
    platform::WriteNumberItem(note, "RepeatFor", rule.count);
  } else {
    platform::WriteTextItem(note, "RepeatHow", "U");
    (void)NoticeSetTime(note, "RepeatUntil", rule.until);
    platform::WriteNumberItem(note, "RepeatFor", 2);
  }
  platform::WriteTextItem(note, "RepeatWeekends", CodeText(kRepeatWeekends, rule.weekends));
  return NoticeSetText(note, "Broadcast", "1");
}

bool WriteCustomDates(NoticeWriteState& state, const CustomDates& dates, const DecomposedItem*) {
  const std::size_t count = dates.starts.size();
  // A longer list would be counted wrong in RepeatDates.
  if (count > kMaxRepeatDates) return Fail(state.failure, "more dates than RepeatDates can count");
  platform::TimeList list;
  std::vector<platform::Timestamp>& times = list.times;
  times.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const DateTimeParts& start = dates.starts[i];
    // The range items describe the dates; RepeatDates below is what the notice repeats on, so
    // their results are not tested.
    if (i == 0) (void)NoticeSetTime(state.note, "RepeatStartDate", start);
    if (i + 1 == count) {
      (void)NoticeSetTime(state.note, "RepeatUntil", start);
      (void)NoticeSetTime(state.note, "$NoPurge", start);
    }
    // A date that is no time would stand in RepeatDates as the earliest time there is.
    if (!TimestampFromLocalParts(start, times[i])) {
      return Fail(state.failure, "date " + std::to_string(i + 1) + " is no valid time");
    }
  }
  (void)AppendNewRepeatIds(state.note, state.database, count);
  if (const auto value = platform::EncodeTimeList(list)) {
    platform::AppendItem(state.note, platform::kItemSummary, "RepeatDates", platform::kTypeTimeList,
                         *value);
  }
  return true;
}

platform::Status AppendNewRepeatIds(platform::NoteHandle note, platform::DbHandle database,
                                    std::size_t count) {
  std::vector<std::string> ids;
  ids.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    platform::NoteIdentity identity;
    if (platform::NewUniqueId(database, identity) != platform::kOk) continue;
    const IdentifierWords words{identity.id.words[0], identity.id.words[1], identity.id.words[2],
                                identity.id.words[3]};
    ids.push_back(FormatIdentifierText(words));
  }
  return AppendTextEntries(note, "REPEATIDS", ids);
}

}  // namespace kvt

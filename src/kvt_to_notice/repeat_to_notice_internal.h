#pragma once

// Repeating meetings: a repeat rule, or a list of dates, as the notice's repeat items.

#include "kvt_format/decomposed_message.h"
#include "kvt_to_notice/notice_write_state_internal.h"

namespace kvt {

// "KVT_REPEATALGORITHM": KalRepeat, RepeatAdjust, RepeatUnit, RepeatInterval, RepeatHow,
// RepeatForUnit or RepeatUntil, RepeatFor, RepeatWeekends and Broadcast = "1".
[[nodiscard]] bool WriteRepeatRule(NoticeWriteState& state, const RepeatRule& rule, const DecomposedItem*);

// "KVT_REPEATCUSTOM": RepeatStartDate, RepeatUntil, $NoPurge, one REPEATIDS entry per date and
// RepeatDates. A list longer than RepeatDates can count fails.
[[nodiscard]] bool WriteCustomDates(NoticeWriteState& state, const CustomDates& dates, const DecomposedItem*);

}  // namespace kvt

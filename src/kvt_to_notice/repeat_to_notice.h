#pragma once

// Repeating meetings: a repeat rule, or a list of dates, as the notice's repeat items.

#include "kvt_format/decomposed_message.h"
#include "kvt_to_notice/notice_writer.h"

namespace kvt {

// "KVT_REPEATALGORITHM": KalRepeat, RepeatAdjust, RepeatUnit, RepeatInterval, RepeatHow,
// RepeatForUnit or RepeatUntil, RepeatFor, RepeatWeekends and Broadcast = "1".
bool WriteRepeatRule(NoticeWriteState& state, const RepeatRule& rule, const DecomposedItem*);

// "KVT_REPEATCUSTOM": RepeatStartDate, RepeatUntil, $NoPurge, one REPEATIDS entry per date and
// RepeatDates. A list longer than RepeatDates can count fails.
bool WriteCustomDates(NoticeWriteState& state, const CustomDates& dates, const DecomposedItem*);

// Draws count new universal ids from the database and appends them, as identifier texts, to
// REPEATIDS. An id that cannot be drawn is left out.
platform::Status AppendNewRepeatIds(platform::NoteHandle note, platform::DbHandle database,
                                    std::size_t count);

}  // namespace kvt

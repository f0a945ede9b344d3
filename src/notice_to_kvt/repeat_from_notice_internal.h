#pragma once

// The repeat rule and the occurrences of a repeating meeting's notice ("KalRepeat" and the
// "Repeat..." items).

#include "host_access/item_value_reader.h"
#include "kvt_format/values.h"
#include "platform/velto_api.h"

namespace kvt {

// Both give kRead when they filled their value, kAbsent when the notice has none, kFailed when
// the repeat items cannot be read or "RepeatDates" is damaged.

// The notice's repeat rule: read when it has "KalRepeat" and a "RepeatDates" with at least one
// date (the rule's start stays as given when "RepeatStartDate" is absent).
[[nodiscard]] ItemRead ReadRepeatRule(platform::NoteHandle note, RepeatRule& rule);

// The occurrences of a notice with "KalRepeat": one per date of "RepeatDates", at the meeting's
// time of day and of the meeting's length; without "RepeatDates", the meeting itself. None when
// "RepeatDates" holds no date.
[[nodiscard]] ItemRead ReadCustomDates(platform::NoteHandle note, CustomDates& dates);

}  // namespace kvt

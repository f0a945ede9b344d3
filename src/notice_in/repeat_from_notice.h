#pragma once

// The repeat rule and the occurrences of a repeating meeting's notice ("KalRepeat" and the
// "Repeat..." items).

#include "model/values.h"
#include "platform/velto_api.h"

namespace kvt {

// The notice's repeat rule: true when it has "KalRepeat" and a "RepeatDates" with at least one
// date; rule is then filled (its start stays as given when "RepeatStartDate" is absent).
bool ReadRepeatRule(platform::NoteHandle note, RepeatRule& rule);

// The occurrences of a notice with "KalRepeat": one per date of "RepeatDates", at the meeting's
// time of day and of the meeting's length; without "RepeatDates", the meeting itself. False
// when there are none.
bool ReadCustomDates(platform::NoteHandle note, CustomDates& dates);

}  // namespace kvt

#pragma once

// The repeat rule and the occurrences of a repeating meeting's notice ("KalRepeat" and the
// "Repeat..." items).

#include "kvt_format/values.h"
#include "platform/velto_api.h"

namespace kvt {

enum class RepeatRead {
  kNone,    // the notice has none
  kRead,    // filled
  kFailed,  // the repeat items cannot be read, or "RepeatDates" is damaged
};

// The notice's repeat rule: read when it has "KalRepeat" and a "RepeatDates" with at least one
// date (the rule's start stays as given when "RepeatStartDate" is absent).
RepeatRead ReadRepeatRule(platform::NoteHandle note, RepeatRule& rule);

// The occurrences of a notice with "KalRepeat": one per date of "RepeatDates", at the meeting's
// time of day and of the meeting's length; without "RepeatDates", the meeting itself. None when
// "RepeatDates" holds no date.
RepeatRead ReadCustomDates(platform::NoteHandle note, CustomDates& dates);

}  // namespace kvt

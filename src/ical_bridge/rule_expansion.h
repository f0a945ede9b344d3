#pragma once

// The occurrences of an RRULE with the work libical does for them bounded. libical steps one
// period of the rule's frequency at a time and, while nothing matches, looks on up to the year
// 2582: FREQ=MINUTELY;BYMONTH=2;BYMONTHDAY=30 never matches and steps every minute, a sparse
// SECONDLY rule every second. So the iterator is given an UNTIL kMaxRuleSteps periods after
// DTSTART where the rule's own end lies later (or it has none), which bounds each step and all of
// them together; an expansion that reaches that cut before the rule ends is refused by the caller.

#include <libical/ical.h>

#include <cstddef>
#include <optional>

#include "ical_bridge/ical_handles.h"

namespace kvt::ical {

// Periods of the rule's frequency (times its INTERVAL) that an expansion may step through.
inline constexpr std::size_t kMaxRuleSteps = 200000;

class BoundedRuleExpansion {
 public:
  BoundedRuleExpansion(icalrecurrencetype rule, icaltimetype dtstart);

  // False when libical cannot expand the rule at all.
  bool Valid() const { return iterator_ != nullptr; }
  // The next occurrence (DTSTART's zone); none at the end of the rule or at the cut.
  std::optional<icaltimetype> Next();
  // Whether the expansion ended at the cut, with the rule not yet ended.
  bool Cut() const { return cut_; }

 private:
  RecurIterator iterator_;
  int count_ = 0;             // the rule's COUNT, 0 for none
  int found_ = 0;             // occurrences given
  bool windowed_ = false;     // whether the cut replaced the rule's end
  bool cut_ = false;
  const icaltimezone* zone_ = nullptr;
};

}  // namespace kvt::ical

/*
 * Bounds an RRULE expansion. The constructor shortens the rule's UNTIL to the cut before handing
 * the rule and DTSTART to libical's iterator. Next counts the occurrences it gives so that, when
 * the iterator ends, it can tell a cut from the rule's own end.
 */
#include "ical_bridge/rule_expansion.h"

#include <cstdint>

#include "ical_bridge/ical_bounds.h"

namespace kvt::ical {
namespace {

// Seconds of one period of a frequency, at most (a month of 31 days, a year of 366).
int64_t PeriodSeconds(icalrecurrencetype_frequency frequency) {
  switch (frequency) {
    case ICAL_SECONDLY_RECURRENCE: return 1;
    case ICAL_MINUTELY_RECURRENCE: return 60;
    case ICAL_HOURLY_RECURRENCE: return 3600;
    case ICAL_DAILY_RECURRENCE: return 86400;
    case ICAL_WEEKLY_RECURRENCE: return 7 * 86400;
    case ICAL_MONTHLY_RECURRENCE: return 31 * 86400;
    default: return 366 * 86400;
  }
}

}  // namespace

BoundedRuleExpansion::BoundedRuleExpansion(icalrecurrencetype rule, icaltimetype dtstart)
    : count_(rule.count), zone_(dtstart.zone) {
  const int64_t interval = rule.interval > 0 ? rule.interval : 1;
  // For example, DAILY with INTERVAL 1 gives 200000 x 86400 seconds, about 547 years after
  // DTSTART.
  const int64_t window = static_cast<int64_t>(kMaxRuleSteps) * interval * PeriodSeconds(rule.freq);
  // Past libical's own last year the cut would change nothing.
  const int64_t toLastYear =
      (static_cast<int64_t>(kZoneExpansionEndYear) + 1 - dtstart.year) * 366 * 86400;
  // The window cuts only when it is shorter than the span to libical's last year. This also keeps
  // its day count within int.
  if (window < toLastYear) {
    icaltimetype end = dtstart;
    icaltime_adjust(&end, static_cast<int>(window / 86400), 0, 0, static_cast<int>(window % 86400));
    if (icaltime_is_null_time(rule.until) || icaltime_compare(rule.until, end) > 0) {
      rule.until = end;
      windowed_ = true;
    }
  }
  iterator_.reset(icalrecur_iterator_new(rule, dtstart));
}

std::optional<icaltimetype> BoundedRuleExpansion::Next() {
  if (!iterator_ || cut_) return std::nullopt;
  icaltimetype next = icalrecur_iterator_next(iterator_.get());
  if (icaltime_is_null_time(next)) {
    // A rule whose COUNT was reached ended by itself, not at the cut.
    cut_ = windowed_ && (count_ == 0 || found_ < count_);
    return std::nullopt;
  }
  ++found_;
  next.zone = zone_;
  return next;
}

}  // namespace kvt::ical

/*
 * Parses iCalendar text with libical only when CheckIcalBounds raises nothing; otherwise gives a
 * null calendar without parsing.
 */
#include "gateway/bounded_calendar.h"

#include "ical_bridge/ical_bounds.h"

namespace kvt::gateway {

BoundedCalendar ParseBoundedCalendar(const std::string& icsText) {
  if (ical::CheckIcalBounds(icsText)) return {nullptr, icalcomponent_free};
  return {icalparser_parse_string(icsText.c_str()), icalcomponent_free};
}

}  // namespace kvt::gateway

#pragma once

// The one way the gateway has libical parse iCalendar text from mail: only text within the
// bridge's bounds (ical_bounds.h) reaches the parser, whose cost grows faster than the text.

#include <libical/ical.h>

#include <memory>
#include <string>

namespace kvt::gateway {

using BoundedCalendar = std::unique_ptr<icalcomponent, void (*)(icalcomponent*)>;

// The parsed text; null when it is past a bound or libical cannot read it.
BoundedCalendar ParseBoundedCalendar(const std::string& icsText);

}  // namespace kvt::gateway

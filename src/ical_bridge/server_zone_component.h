#pragma once

// The server zone's VTIMEZONE as to-ics writes it: its transitions from a year on, named as the
// server names the zone. Truncating libical's whole zone costs more than the rest of a message,
// so each zone and year is truncated once and kept, unchanged; every message gets a copy.

#include <optional>
#include <string>

#include "ical_bridge/ical_handles.h"

namespace kvt::ical {

// None when libical has no component for the zone. No year: every transition. Safe to call from
// several threads.
Component ServerZoneComponent(icaltimezone* zone, const std::string& name,
                              std::optional<int> fromYear);

}  // namespace kvt::ical

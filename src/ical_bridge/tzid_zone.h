#pragma once

// The zone a TZID of a foreign object stands for. A TZID comes from mail: only the object's own
// VTIMEZONEs, zones of the tz database (also by a Windows zone name) and offsets the name spells
// are looked up, so that no name reaches libical's loader of zone files unless the database has
// it.

#include <libical/ical.h>

#include <string>

namespace kvt::ical {

// The zone of a TZID, in this order: the calendar's VTIMEZONE of that name when it has an
// observance; a zone of the tz database the name gives, also after a vendor's prefix
// ("/softwarestudio.org/Tzfile/America/Chicago"); the zone a Windows zone name stands for
// ("W. Europe Standard Time": Europe/Berlin); a fixed offset the name spells ("UTC-07:00",
// "GMT+05.30"). Null, with why, for any other name: two offsets ("GMT-05.00/-04.00") say no
// rule for changing between them, a VTIMEZONE without observances says no offset.
icaltimezone* ZoneOfForeignTzid(const std::string& tzid, icalcomponent* calendar,
                                std::string& why);

}  // namespace kvt::ical

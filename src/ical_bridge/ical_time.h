#pragma once

// KVT date-times (server local time) and libical times.

#include <libical/ical.h>

#include <optional>
#include <string>

#include "kvt_format/values.h"

namespace kvt::ical {

// The zone libical keeps for a zone of the tz database ("posix/" names as the plain zone); null
// for any other name. Builtin zones belong to libical.
icaltimezone* BuiltinZone(const std::string& name);

// Whether the parts name a real local date and time that libical holds (years 1 to 3000; not
// the special markers).
bool IsCalendarTime(const DateTimeParts& parts);

// The parts as a time of the zone (floating when zone is null).
icaltimetype IcalTimeOf(const DateTimeParts& parts, icaltimezone* zone);
// A time as server local parts: a zoned or UTC time converted to the server's zone, a floating
// time as it stands, a date at 00:00:00.
DateTimeParts PartsOf(icaltimetype time, icaltimezone* serverZone);

// The seconds of a duration, summed in 64 bits (libical's own sum is an int that wraps).
int64_t DurationSeconds(const icaldurationtype& duration);

// Minutes from start to end counted on the wall clock of the server's zone, as KVT adds a
// duration to local parts.
std::optional<int64_t> WallClockMinutes(const DateTimeParts& start, const DateTimeParts& end);

}  // namespace kvt::ical

#pragma once

// KVT date-times (server local time) and libical times.

#include <absl/time/time.h>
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

// Converts many times to the server's clock, as PartsOf does. Between zones of the tz database
// the conversion is the zone library's: libical expands a zone's changes anew from its first
// year whenever a time some 20 years past its last expansion is asked for, which a yearly
// meeting does every few occurrences. A zone of the message's own VTIMEZONE goes through libical.
class ServerClock {
 public:
  explicit ServerClock(icaltimezone* serverZone);
  DateTimeParts PartsOf(const icaltimetype& time);

 private:
  // The zone library's zone for a libical zone, none for one outside the tz database.
  std::optional<absl::TimeZone> DatabaseZone(icaltimezone* zone);

  icaltimezone* server_;
  std::optional<absl::TimeZone> serverTz_;
  icaltimezone* lastZone_ = nullptr;  // the zone of the last time converted, and its match
  std::optional<absl::TimeZone> lastTz_;
};

// The seconds of a duration, summed in 64 bits (libical's own sum is an int that wraps).
int64_t DurationSeconds(const icaldurationtype& duration);

// Minutes from start to end counted on the wall clock of the server's zone, as KVT adds a
// duration to local parts.
std::optional<int64_t> WallClockMinutes(const DateTimeParts& start, const DateTimeParts& end);

}  // namespace kvt::ical

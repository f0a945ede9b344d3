#pragma once

// Time zones by IANA name, through the zone library over the system's tz database: each zone
// is read once, and no conversion touches the process's environment, so that threads may
// convert times at once. Internal to the platform library.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/velto_api.h"

namespace platform::detail {

// A zone name the tz database has a file for (no path tricks: letters, digits, "_", "+", "-"
// and "/" between non-empty parts).
bool IsKnownZone(std::string_view zone);
// The name under which the conversion knows the zone a name gives, as a user or TZ may give
// it: after a ":" (as in TZ), as a path to a zone file of the database, or under "posix/" (the
// same files). None, with why, for a name the conversion cannot use: no zone, a zone outside
// the database, "right/..." (clocks that count leap seconds) and "Factory" (no place's time).
std::optional<std::string> UsableZone(std::string_view name, std::string& why);
// The machine's zone: TZ, else /etc/timezone, else the target of /etc/localtime, else "UTC".
const std::string& MachineZone();
// zone, or the server's zone when zone is empty.
std::string EffectiveZone(std::string_view zone);

// Local civil time of a UTC instant in a zone.
struct LocalTime {
  int64_t localSeconds = 0;  // seconds since 1970-01-01 00:00 of the local calendar
  int weekday = 0;           // 0 Sunday to 6 Saturday
  bool daylight = false;     // daylight saving in effect
  long offset = 0;           // seconds east of UTC
};
std::optional<LocalTime> ToLocal(const std::string& zone, int64_t utcSeconds);

// The UTC instant of a local civil time in a zone. A local time that occurs twice (the hour
// repeated when daylight saving ends) is its first occurrence; one that does not occur (the
// hour skipped when it begins) is read with the offset before the change, which places it
// that far after the change.
std::optional<int64_t> ToUtc(const std::string& zone, int64_t localSeconds);

// JoinTimestamp and SplitTimestamp without their fault points.
Status JoinRecord(PlatformTimeRecord& record);
Status SplitRecord(PlatformTimeRecord& record);

// Whether the zone has daylight saving time in the current year.
bool ObservesDaylight(const std::string& zone);

}  // namespace platform::detail

#pragma once

// The platform's 8-byte timestamp and its broken-down form.
//
// A timestamp is two 32-bit little-endian words, the low word first. The high word is the day
// (the Julian day number of the UTC date); the low word is the UTC time of day in hundredths of
// a second (0 to 8,639,999), or kNoTimeOfDay for a date without a time of day, whose day is then
// the calendar date itself (it has no zone). Compared as (high, low) the words order like time.
// Special timestamp 0 is all zero bits (the minimum), special timestamp 1 all one bits (the
// maximum). Dates run from the year 1 to 9999 of the Gregorian calendar (extended backwards);
// words outside that, or a low word past 8,639,999 other than kNoTimeOfDay, are no timestamp.
// Civil-date arithmetic on timestamps: timestamp_math.h.

#include <compare>
#include <cstdint>
#include <string>

namespace platform {

struct Timestamp {
  uint32_t low = 0;
  uint32_t high = 0;

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
  friend auto operator<=>(const Timestamp& a, const Timestamp& b) {
    if (auto c = a.high <=> b.high; c != 0) return c;
    return a.low <=> b.low;
  }
};
static_assert(sizeof(Timestamp) == 8);

constexpr uint32_t kNoTimeOfDay = 0xFFFFFFFFu;

// A timestamp split into local fields. A date without a time of day splits with hour, minute,
// second and hundredths -1; joining fields whose hour is -1 makes such a date.
struct PlatformTimeRecord {
  int year = 0;
  int month = 0;
  int day = 0;
  int weekday = 0;  // 1 Sunday to 7 Saturday, filled by SplitTimestamp
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
  bool daylight = false;  // the zone observes daylight saving (CurrentTimeZone); not read
  std::string zone;       // IANA zone name; empty means the server's zone
  Timestamp timestamp;
};

}  // namespace platform

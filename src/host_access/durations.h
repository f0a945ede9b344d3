#pragma once

// Lengths of time in minutes: between two readings of the clock, and elapsed between two
// instants whatever the server's clock does meanwhile (a daylight-saving change moves the
// clock, not the time).

#include <cstdint>
#include <optional>

#include "platform/date_time_parts.h"
#include "platform/timestamp.h"

namespace kvt {

// end - start on the clock in whole minutes, truncated toward zero, in a type wide enough for
// any two dates; none when either is no calendar date.
std::optional<int64_t> MinutesBetween(const platform::DateTimeParts& start,
                                      const platform::DateTimeParts& end);

// An instant: neither a special timestamp nor a date without a time of day.
bool IsInstant(const platform::Timestamp& time);

// Whole minutes elapsed from start to end, truncated toward zero; none unless both are instants
// (neither a special timestamp nor a date without a time of day).
std::optional<int64_t> ElapsedMinutes(const platform::Timestamp& start,
                                      const platform::Timestamp& end);

// The instant that many minutes after time; none unless time is an instant and the result
// falls within the platform's years.
std::optional<platform::Timestamp> AddElapsedMinutes(const platform::Timestamp& time,
                                                     int64_t minutes);

}  // namespace kvt

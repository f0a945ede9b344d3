/*
 * Turns pairs of times into whole-minute counts and moves an instant by a number of minutes. Clock
 * differences come from the platform's DateDifference on local date-time parts. Elapsed times come
 * from converting both timestamps to UTC seconds and hundredths, so a change of the local clock
 * does not count. Each function returns none instead of a value when a conversion fails.
 */
#include "host_access/durations.h"

#include "platform/support_library.h"
#include "platform/timestamp_math.h"

namespace kvt {
namespace {

constexpr int64_t kMinutesPerDay = 1440;
constexpr int64_t kHundredthsPerMinute = 6000;
// Beyond any two dates of the platform, so that adding cannot overflow.
constexpr int64_t kMaxMinutes = int64_t{10000} * 366 * kMinutesPerDay;

// A count of hundredths of a second, so a difference of 6000 is exactly one minute.
int64_t Hundredths(const platform::UtcTime& time) { return time.seconds * 100 + time.hundredths; }

}  // namespace

std::optional<int64_t> MinutesBetween(const platform::DateTimeParts& start,
                                      const platform::DateTimeParts& end) {
  int32_t days = 0, hours = 0, minutes = 0, seconds = 0;
  if (!platform::DateDifference(start, end, days, hours, minutes, seconds)) return std::nullopt;
  // Widened before multiplying, and the seconds are dropped: 1 day, 2 hours, 3 minutes and 59
  // seconds gives 1440 + 120 + 3 = 1563.
  return int64_t{days} * kMinutesPerDay + int64_t{hours} * 60 + minutes;
}

bool IsInstant(const platform::Timestamp& time) { return platform::ToUtcTime(time).has_value(); }

std::optional<int64_t> ElapsedMinutes(const platform::Timestamp& start,
                                      const platform::Timestamp& end) {
  const auto from = platform::ToUtcTime(start);
  const auto to = platform::ToUtcTime(end);
  if (!from || !to) return std::nullopt;
  // Integer division truncates toward zero: 11999 hundredths give 1 minute, and -11999 give -1.
  return (Hundredths(*to) - Hundredths(*from)) / kHundredthsPerMinute;
}

std::optional<platform::Timestamp> AddElapsedMinutes(const platform::Timestamp& time,
                                                     int64_t minutes) {
  auto utc = platform::ToUtcTime(time);
  if (!utc || minutes > kMaxMinutes || minutes < -kMaxMinutes) return std::nullopt;
  // Only the seconds move, and the hundredths are kept.
  utc->seconds += minutes * 60;
  return platform::FromUtcTime(*utc);
}

}  // namespace kvt

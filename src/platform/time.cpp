// The server's zone and the conversion of timestamps to local fields and back. The daylight
// flag of a record is the caller's note of the zone's setting; the tz database's rules for the
// zone decide the offset of every instant.

#include <ctime>

#include "platform/platform_registry.h"
#include "platform/time_zone.h"
#include "platform/timestamp_math.h"
#include "platform/zone_names.h"

namespace platform {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Rounds the quotient toward negative infinity, where / truncates toward zero: FloorDiv(-1, 86400)
// is -1, so a local second before 1970 lands on the previous day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

bool InRange(int value, int first, int last) { return value >= first && value <= last; }

// Gives 1 for Sunday to 7 for Saturday: 1970-01-01 is Julian day 2440588, and (2440589 % 7) + 1 is
// 5, a Thursday.
int WeekdayOfJulianDay(uint32_t julianDay) {
  return static_cast<int>((julianDay + 1) % 7) + 1;  // Julian day 0 was a Monday
}

}  // namespace

namespace detail {

// The zone is checked first, so an unknown zone fails even a date alone, which never uses it.
Status JoinRecord(PlatformTimeRecord& record) {
  const std::string zone = detail::EffectiveZone(record.zone);
  if (!detail::IsKnownZone(zone)) return kBadTime;
  // An hour of -1 marks a date alone: minute, second and hundredths go unread, and the day word is
  // the calendar date, with no zone conversion.
  if (record.hour == -1) {
    const auto date = DateOnlyTimestamp(record.year, record.month, record.day);
    if (!date) return kBadTime;
    record.timestamp = *date;
    record.weekday = WeekdayOfJulianDay(date->high);
    return kOk;
  }
  if (!IsValidCivilDate(record.year, record.month, record.day) || !InRange(record.hour, 0, 23) ||
      !InRange(record.minute, 0, 59) || !InRange(record.second, 0, 59) ||
      !InRange(record.hundredths, 0, 99)) {
    return kBadTime;
  }
  const int64_t localDays = DaysFromCivil(record.year, static_cast<unsigned>(record.month),
                                          static_cast<unsigned>(record.day));
  const int64_t local =
      localDays * kSecondsPerDay + record.hour * 3600 + record.minute * 60 + record.second;
  // Repeated and skipped local times resolve as ToUtc describes; FromUtcTime fails when the UTC
  // instant leaves years 1 to 9999, as midnight of 1 January, year 1, does on a clock east of UTC.
  const auto utc = detail::ToUtc(zone, local);
  if (!utc) return kBadTime;
  const auto time = FromUtcTime(UtcTime{*utc, record.hundredths});
  if (!time) return kBadTime;
  record.timestamp = *time;
  // The weekday follows the local date, not the UTC day in the timestamp.
  record.weekday = WeekdayOfJulianDay(static_cast<uint32_t>(localDays + kJulianDayOf1970));
  return kOk;
}

Status SplitRecord(PlatformTimeRecord& record) {
  const std::string zone = detail::EffectiveZone(record.zone);
  if (!detail::IsKnownZone(zone)) return kBadTime;
  // A date alone splits without the zone, because its day word already is the calendar date.
  if (IsDateOnly(record.timestamp)) {
    CivilFromDays(static_cast<int64_t>(record.timestamp.high) - kJulianDayOf1970, record.year,
                  record.month, record.day);
    record.weekday = WeekdayOfJulianDay(record.timestamp.high);
    record.hour = record.minute = record.second = record.hundredths = -1;
    return kOk;
  }
  const auto utc = ToUtcTime(record.timestamp);
  if (!utc) return kBadTime;
  const auto local = detail::ToLocal(zone, utc->seconds);
  if (!local) return kBadTime;
  // FloorDiv keeps second within 0 to 86399 before 1970: localSeconds -1 gives days -1 and second
  // 86399, which is 23:59:59 on 31 December 1969.
  const int64_t days = FloorDiv(local->localSeconds, kSecondsPerDay);
  const int64_t second = local->localSeconds - days * kSecondsPerDay;
  CivilFromDays(days, record.year, record.month, record.day);
  // An instant of 31 December 9999 (UTC) can be 1 January 10000 on a clock east of UTC: no
  // date of the platform.
  if (record.year < kFirstYear || record.year > kLastYear) return kBadTime;
  // LocalTime counts weekdays from 0 for Sunday, and the record counts from 1.
  record.weekday = local->weekday + 1;
  record.hour = static_cast<int>(second / 3600);
  record.minute = static_cast<int>(second / 60 % 60);
  record.second = static_cast<int>(second % 60);
  record.hundredths = utc->hundredths;
  return kOk;
}

}  // namespace detail

// The name is stored unchecked: an unknown one makes every join and split in the server's zone
// return kBadTime, and an empty one falls back to the machine's zone.
void SetServerTimeZone(std::string_view zone) { detail::State().serverZone = std::string(zone); }

std::string ServerTimeZone() { return detail::EffectiveZone({}); }

bool IsKnownTimeZone(std::string_view zone) { return detail::IsKnownZone(zone); }

std::optional<std::string> UsableTimeZone(std::string_view name, std::string& why) {
  return detail::UsableZone(name, why);
}

void FixCurrentTime(std::optional<int64_t> unixSeconds) { detail::State().fixedTime = unixSeconds; }

void CurrentTimestamp(Timestamp& now) {
  if (const auto fixed = detail::State().fixedTime) {
    // A fixed instant outside years 1 to 9999 becomes the all-zero special timestamp.
    now = FromUtcTime(UtcTime{*fixed, 0}).value_or(Timestamp{});
    return;
  }
  timespec clock{};
  clock_gettime(CLOCK_REALTIME, &clock);
  const auto time = FromUtcTime(UtcTime{clock.tv_sec, static_cast<int>(clock.tv_nsec / 10000000)});
  now = time.value_or(Timestamp{});
}

void CurrentTimeZone(std::string& zone, bool& daylight) {
  try {
    zone = ServerTimeZone();
    daylight = detail::ObservesDaylight(zone);
  } catch (const std::bad_alloc&) {
    zone.clear();  // an empty zone in a record stands for the server's zone
    daylight = false;
  }
}

Status JoinTimestamp(PlatformTimeRecord& record) {
  return detail::GuardedStatus("JoinTimestamp", [&] { return detail::JoinRecord(record); });
}

Status SplitTimestamp(PlatformTimeRecord& record) {
  return detail::GuardedStatus("SplitTimestamp", [&] { return detail::SplitRecord(record); });
}

int CompareTimestamps(const Timestamp& a, const Timestamp& b) {
  // Orders by day word, then time-of-day word, so a date alone (low word kNoTimeOfDay) sorts after
  // every time of day with the same day word.
  const auto order = a <=> b;
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

void SetSpecialTimestamp(int which, Timestamp& time) {
  // Any value other than 1 gives special timestamp 0.
  time = which == 1 ? Timestamp{0xFFFFFFFFu, 0xFFFFFFFFu} : Timestamp{0, 0};
}

}  // namespace platform

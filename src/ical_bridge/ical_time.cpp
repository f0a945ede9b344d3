#include "ical_bridge/ical_time.h"

#include <absl/time/civil_time.h>

#include <chrono>

#include "platform/zone_names.h"

namespace kvt::ical {

icaltimezone* BuiltinZone(const std::string& name) {
  if (name.empty()) return nullptr;
  if (name == "UTC" || name == "Etc/UTC") return icaltimezone_get_utc_timezone();
  // libical makes a file name of what it is given: only a zone the database has may reach it,
  // never a path.
  if (name.front() == '/' || name.front() == ':') return nullptr;
  std::string why;
  const auto zone = platform::UsableTimeZone(name, why);
  if (!zone) return nullptr;
  return icaltimezone_get_builtin_timezone(zone->c_str());
}

bool IsCalendarTime(const DateTimeParts& parts) {
  // libical takes no year after 3000 for a valid time.
  if (parts.last != 0 || parts.year < 1 || parts.year > 3000 || parts.month < 1 ||
      parts.month > 12 || parts.hour > 23 || parts.minute > 59 || parts.second > 59) {
    return false;
  }
  return parts.day >= 1 && parts.day <= icaltime_days_in_month(parts.month, parts.year);
}

icaltimetype IcalTimeOf(const DateTimeParts& parts, icaltimezone* zone) {
  icaltimetype time = icaltime_null_time();
  platform::CopyDateAndTimeOfDay(parts, time);
  time.is_date = 0;
  time.zone = zone;
  return time;
}

namespace {

// PartsOf through libical's own conversion.
DateTimeParts LibicalPartsOf(icaltimetype time, icaltimezone* serverZone) {
  if (!time.is_date && time.zone != nullptr && serverZone != nullptr && time.zone != serverZone) {
    time = icaltime_convert_to_zone(time, serverZone);
  }
  DateTimeParts parts;
  parts.year = static_cast<uint16_t>(time.year);
  parts.month = static_cast<uint8_t>(time.month);
  parts.day = static_cast<uint8_t>(time.day);
  if (!time.is_date) {
    parts.hour = static_cast<uint8_t>(time.hour);
    parts.minute = static_cast<uint8_t>(time.minute);
    parts.second = static_cast<uint8_t>(time.second);
  }
  return parts;
}

}  // namespace

ServerClock::ServerClock(icaltimezone* serverZone) : server_(serverZone) {
  if (server_ != nullptr) serverTz_ = DatabaseZone(server_);
}

std::optional<absl::TimeZone> ServerClock::DatabaseZone(icaltimezone* zone) {
  if (zone == icaltimezone_get_utc_timezone()) return absl::UTCTimeZone();
  // libical's texts of a builtin zone may live in a buffer its next call reuses: copied first.
  const char* written = icaltimezone_get_location(zone);
  if (written == nullptr) return std::nullopt;
  const std::string location(written);
  if (icaltimezone_get_builtin_timezone(location.c_str()) != zone) return std::nullopt;
  absl::TimeZone tz;
  if (!absl::LoadTimeZone(location, &tz)) return std::nullopt;
  return tz;
}

DateTimeParts ServerClock::PartsOf(const icaltimetype& time) {
  if (time.is_date || time.zone == nullptr || server_ == nullptr || time.zone == server_ ||
      !serverTz_) {
    return LibicalPartsOf(time, server_);
  }
  icaltimezone* zone = const_cast<icaltimezone*>(time.zone);
  if (zone != lastZone_) {
    lastZone_ = zone;
    lastTz_ = DatabaseZone(zone);
  }
  absl::Time instant;
  if (lastTz_) {
    const absl::CivilSecond civil(time.year, time.month, time.day, time.hour, time.minute,
                                  time.second);
    // A local time the change of the clocks skips or repeats is read with the offset after the
    // change, as libical reads it.
    instant = lastTz_->At(civil).post;
  } else {
    instant = absl::FromTimeT(icaltime_as_timet_with_zone(time, zone));
  }
  const absl::CivilSecond local = absl::ToCivilSecond(instant, *serverTz_);
  DateTimeParts parts;
  parts.year = static_cast<uint16_t>(local.year());
  parts.month = static_cast<uint8_t>(local.month());
  parts.day = static_cast<uint8_t>(local.day());
  parts.hour = static_cast<uint8_t>(local.hour());
  parts.minute = static_cast<uint8_t>(local.minute());
  parts.second = static_cast<uint8_t>(local.second());
  return parts;
}

DateTimeParts PartsOf(icaltimetype time, icaltimezone* serverZone) {
  if (time.is_date || time.zone == nullptr || serverZone == nullptr || time.zone == serverZone) {
    return LibicalPartsOf(time, serverZone);
  }
  return ServerClock(serverZone).PartsOf(time);
}

int64_t DurationSeconds(const icaldurationtype& duration) {
  const int64_t seconds = int64_t{duration.weeks} * 7 * 86400 + int64_t{duration.days} * 86400 +
                          int64_t{duration.hours} * 3600 + int64_t{duration.minutes} * 60 +
                          int64_t{duration.seconds};
  return duration.is_neg ? -seconds : seconds;
}

std::optional<int64_t> WallClockMinutes(const DateTimeParts& start, const DateTimeParts& end) {
  if (!IsCalendarTime(start) || !IsCalendarTime(end)) return std::nullopt;
  // Civil days and the time of day, daylight saving aside: the wall clock's difference, for any
  // year (libical's time_t of a time before 1902 is 0).
  auto minutes = [](const DateTimeParts& parts) {
    using namespace std::chrono;
    const sys_days date{year_month_day{year{parts.year}, month{parts.month}, day{parts.day}}};
    return duration_cast<std::chrono::minutes>(date.time_since_epoch()).count() +
           parts.hour * 60 + parts.minute;
  };
  const int64_t seconds = (minutes(end) - minutes(start)) * 60 + end.second - start.second;
  return seconds / 60;
}

}  // namespace kvt::ical

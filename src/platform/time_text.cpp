// Timestamps as text, in the server's zone. Format selectors {date, time, zone, structure}:
//   {0, 0, 0, 0}  one timestamp, "12/15/2026 10:00:00 AM" ("12/15/2026" for a date alone)
//   {0, 0, 0, 1}  a range as two times of day, "10:00:00 AM - 11:30:00 AM"
// Other selectors are refused; a special timestamp has no text (kBadTime).

#include <cstdio>

#include "platform/platform_registry.h"
#include "platform/time_zone.h"
#include "platform/timestamp_math.h"

namespace platform {
namespace {

std::optional<PlatformTimeRecord> Local(const Timestamp& time) {
  if (IsSpecialTimestamp(time)) return std::nullopt;
  PlatformTimeRecord record;
  record.timestamp = time;
  if (detail::SplitRecord(record) != kOk) return std::nullopt;
  return record;
}

std::string TimeOfDay(const PlatformTimeRecord& record) {
  const int hour12 = record.hour % 12 == 0 ? 12 : record.hour % 12;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d %s", hour12, record.minute, record.second,
                record.hour < 12 ? "AM" : "PM");
  return text;
}

std::string Date(const PlatformTimeRecord& record) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d/%02d/%04d", record.month, record.day, record.year);
  return text;
}

Status Format(const TimeFormat& format, const Timestamp* range, std::string& text) {
  if (range == nullptr || format.date != 0 || format.time != 0 || format.zone != 0) {
    return kBadArgument;
  }
  if (format.structure == 0) {
    const auto record = Local(range[0]);
    if (!record) return kBadTime;
    text = record->hour < 0 ? Date(*record) : Date(*record) + " " + TimeOfDay(*record);
    return kOk;
  }
  if (format.structure != 1) return kBadArgument;
  const auto start = Local(range[0]);
  const auto end = Local(range[1]);
  if (!start || !end || start->hour < 0 || end->hour < 0) return kBadTime;
  text = TimeOfDay(*start) + " - " + TimeOfDay(*end);
  return kOk;
}

}  // namespace

Status TimestampToText(const TimeFormat& format, const Timestamp* range, std::string& text,
                       uint16_t size) {
  return detail::GuardedStatus("TimestampToText", [&]() -> Status {
    std::string result;
    if (const Status status = Format(format, range, result); status != kOk) return status;
    if (size == 0 || result.size() > size - 1u) return kBufferTooSmall;
    text = std::move(result);
    return kOk;
  });
}

}  // namespace platform

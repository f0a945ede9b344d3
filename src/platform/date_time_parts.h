#pragma once

#include <cstdint>

namespace platform {

// A broken-down date and time in the server's local time, 8 bytes as the module keeps it.
// Two markers stand for the platform's special timestamps: every field 1 (year 1) for special
// timestamp 0, every field 2 (year 2) for special timestamp 1.
struct DateTimeParts {
  uint16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint8_t last = 0;  // always 0 in values the module produces

  friend bool operator==(const DateTimeParts&, const DateTimeParts&) = default;
};
static_assert(sizeof(DateTimeParts) == 8);

// Copies the date and the time of day of parts into a time record whose fields bear the same
// names (the platform's time record, the calendar library's time).
template <typename TimeRecord>
constexpr void CopyDateAndTimeOfDay(const DateTimeParts& parts, TimeRecord& record) {
  record.year = parts.year;
  record.month = parts.month;
  record.day = parts.day;
  record.hour = parts.hour;
  record.minute = parts.minute;
  record.second = parts.second;
}

}  // namespace platform

/*
 * Turns a platform timestamp into calendar parts in the server's current time zone and daylight
 * setting, checking the two special timestamps before any splitting.
 */
#include "notice_out/local_parts.h"

#include "platform/support_library.h"
#include "platform/velto_api.h"

namespace kvt {

platform::DateTimeParts LocalPartsFromTimestamp(const platform::Timestamp& time) {
  platform::DateTimeParts parts;
  platform::Timestamp special;
  platform::SetSpecialTimestamp(1, special);
  // Special timestamp 1 maps to the largest parts, and special 0 below maps to the smallest,
  // without either being split.
  if (platform::CompareTimestamps(time, special) == 0) {
    platform::SetMaximumParts(parts);
    return parts;
  }
  platform::SetSpecialTimestamp(0, special);
  if (platform::CompareTimestamps(time, special) == 0) {
    platform::SetMinimumParts(parts);
    return parts;
  }
  platform::PlatformTimeRecord record;
  record.timestamp = time;
  platform::CurrentTimeZone(record.zone, record.daylight);
  // A failed split returns the parts as constructed, with none of the record's fields copied.
  if (platform::SplitTimestamp(record) != platform::kOk) return parts;
  // Fields the platform leaves at -1 (a date without a time of day) arrive as 255; such a date
  // reads as 00:00:01.
  parts.year = static_cast<uint16_t>(record.year);
  parts.month = static_cast<uint8_t>(record.month);
  parts.day = static_cast<uint8_t>(record.day);
  parts.hour = static_cast<uint8_t>(record.hour);
  parts.minute = static_cast<uint8_t>(record.minute);
  parts.second = static_cast<uint8_t>(record.second);
  if (parts.hour == 255) parts.hour = 0;
  if (parts.minute == 255) parts.minute = 0;
  if (parts.second == 255) parts.second = 1;
  return parts;
}

}  // namespace kvt

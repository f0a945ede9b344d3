/*
 * Converts a timestamp into local date and time parts. The two special timestamps are recognised
 * by comparison before any splitting. Fields that the split leaves at 255, as with a date without
 * a time of day, are given fixed values.
 */
#include "host_access/local_parts.h"

#include "host_access/note_items.h"
#include "platform/support_library.h"
#include "platform/velto_api.h"

namespace kvt {

platform::DateTimeParts LocalPartsFromTimestamp(const platform::Timestamp& time) {
  platform::DateTimeParts parts;
  platform::Timestamp special;
  // Special timestamp 1 is compared first, then special timestamp 0, each against a freshly set
  // value.
  platform::SetSpecialTimestamp(1, special);
  if (platform::CompareTimestamps(time, special) == 0) {
    platform::SetMaximumParts(parts);
    return parts;
  }
  platform::SetSpecialTimestamp(0, special);
  if (platform::CompareTimestamps(time, special) == 0) {
    platform::SetMinimumParts(parts);
    return parts;
  }
  // A date without a time of day reads as 00:00:01.
  if (!SplitToLocalParts(time, parts)) return parts;
  // SplitToLocalParts stores a field of -1 as 255. If the split fails, the parts come back as they
  // were default-constructed.
  if (parts.hour == 255) parts.hour = 0;
  if (parts.minute == 255) parts.minute = 0;
  if (parts.second == 255) parts.second = 1;
  return parts;
}

}  // namespace kvt

#pragma once

// A platform timestamp as DateTimeParts in the server's local time.

#include "platform/date_time_parts.h"
#include "platform/timestamp.h"

namespace kvt {

// Special timestamp 1 gives its marker (all 2), special timestamp 0 its marker (all 1); a date
// without a time of day reads as 00:00:01. The last byte is 0.
platform::DateTimeParts LocalPartsFromTimestamp(const platform::Timestamp& time);

}  // namespace kvt

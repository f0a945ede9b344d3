#pragma once

// When the meeting takes place: its start and its length.

#include <cstdint>

#include "kvt_format/decomposed_message.h"
#include "kvt_format/failure.h"
#include "platform/velto_api.h"

namespace kvt {

// Adds "KVT_EVENTDATETIME" and "KVT_EVENTDURATION" to the item: the start and length of
// "StartDateTime" and "EndDateTime". A reschedule (message type 12) gives first the original
// "StartDateTime" as "KVT_SUBJECT", then the new start "NewDate" and the length of the first
// range of "NewTimeRange". False when a time is missing or unreadable; then failure names the
// item.
[[nodiscard]] bool AddEventTimes(platform::NoteHandle note, DecomposedItem& item,
                                 int32_t messageType, Failure& failure);

}  // namespace kvt

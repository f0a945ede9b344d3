#pragma once

// The driver of Kal21KvtToMeetingNotice: KVT attachment in, meeting-notice items out.

#include <cstdint>

#include "platform/velto_api.h"

namespace kvt {

// Result 0 when the note became a meeting notice, 2 otherwise.
uint32_t KvtToMeetingNotice(platform::MemHandle valueBlock, uint16_t valueOffset,
                            platform::NoteHandle note, platform::DbHandle database,
                            int32_t logLevel);

}  // namespace kvt

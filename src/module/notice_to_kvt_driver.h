#pragma once

// The driver of Kal21MeetingNoticeToKvt: meeting notice in, scheduling mail out.

#include <cstdint>

#include "platform/velto_api.h"

namespace kvt {

// Result 3, 4 or 2; *recipientList receives the Kalvero recipients' list handle.
uint32_t MeetingNoticeToKvt(platform::NoteHandle notice, uint32_t* recipientList,
                            int32_t logLevel);

}  // namespace kvt

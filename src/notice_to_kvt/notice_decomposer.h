#pragma once

// A Velto meeting notice as a decomposed KVT message.

#include "host_access/conversion_settings.h"
#include "kvt_format/decomposed_message.h"
#include "platform/velto_api.h"

namespace kvt {

// The notice as one message with one item, the meeting; null when the notice is no meeting
// notice, is of a kind that goes out as ordinary mail, or cannot be read. The mail goes to the
// agents of agentList (canonical names, as recipient screening made them); the notice is not
// changed.
MessagePtr KvtNoticeToDecomposed(platform::NoteHandle note, platform::MemHandle agentList,
                                 const ConversionSettings& settings);

}  // namespace kvt

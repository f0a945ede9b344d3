#pragma once

// A Velto meeting notice as a decomposed KVT message.

#include "model/decomposed_message.h"
#include "platform/velto_api.h"

namespace kvt {

// The notice as one message with one item, the meeting; null when the notice is no meeting
// notice, is of a kind that goes out as ordinary mail, or cannot be read. Reads the agents of
// the module's KalveroAgentList; the notice is not changed.
MessagePtr KvtNoticeToDecomposed(platform::NoteHandle note);

}  // namespace kvt

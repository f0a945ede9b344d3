#pragma once

// Where the scheduling mail goes: the Kalvero agents and the recipients each of them serves.

#include <string_view>

#include "host_access/kalvero_entries.h"
#include "kvt_format/decomposed_message.h"
#include "platform/velto_api.h"

namespace kvt {

// Adds to the message one "KVT_AGENTNAME" per entry of agentList (canonical agent names, as
// recipient screening made them), each followed by a "KVT_AGENTRECIPIENT" for every entry of
// the notice's "Recipients" that this agent serves. A "Recipients" entry that cannot be read
// ends the recipient scan for this agent and every later one. False on failure.
[[nodiscard]] bool AddAgentRouting(platform::NoteHandle note, platform::MemHandle agentList,
                                   DecomposedMessage& message, std::string_view reference);
// The same with the entries of the people already looked up in this call.
[[nodiscard]] bool AddAgentRouting(platform::NoteHandle note, platform::MemHandle agentList,
                                   DecomposedMessage& message, std::string_view reference,
                                   KalveroEntries& entries);

}  // namespace kvt

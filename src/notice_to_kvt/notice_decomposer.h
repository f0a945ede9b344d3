#pragma once

// The direction from meeting notice to KVT, as the module's driver calls it: a Velto meeting
// notice as a decomposed KVT message. Everything else of the direction is in its *_internal.h
// headers, for its own files and its tests.

#include "host_access/conversion_settings.h"
#include "host_access/kalvero_entries.h"
#include "kvt_format/decomposed_message.h"
#include "kvt_format/failure.h"
#include "platform/velto_api.h"

namespace kvt {

// The notice as one message with one item, the meeting; null when the notice is no meeting
// notice, is of a kind that goes out as ordinary mail, or cannot be read. The mail goes to the
// agents of agentList (canonical names, as recipient screening made them); the notice is not
// changed. When the result is null, failure says why: the step, the notice item concerned and
// the reason (a notice that goes out as ordinary mail by design says so too).
[[nodiscard]] MessagePtr KvtNoticeToDecomposed(platform::NoteHandle note,
                                               platform::MemHandle agentList,
                                               const ConversionSettings& settings,
                                               Failure& failure);
// The same with the entries of the people looked up earlier in this call (by recipient
// screening), which it adds to.
[[nodiscard]] MessagePtr KvtNoticeToDecomposed(platform::NoteHandle note,
                                               platform::MemHandle agentList,
                                               const ConversionSettings& settings,
                                               KalveroEntries& entries, Failure& failure);

// The agent routing of a message made elsewhere (the iCalendar bridge's), for the Kalvero users
// among a note's "Recipients": the routing fields it had are replaced by one "KVT_AGENTNAME"
// per entry of agentList, each with the "KVT_AGENTRECIPIENT"s of the recipients it serves, right
// after the message's sender field, where a notice's own message has them. False, with failure,
// when they cannot be made.
[[nodiscard]] bool KvtRouteToAgents(platform::NoteHandle note, platform::MemHandle agentList,
                                    DecomposedMessage& message, KalveroEntries& entries,
                                    Failure& failure);

}  // namespace kvt

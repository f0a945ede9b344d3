#pragma once

// Which recipients of a meeting notice use Kalvero, and the distinct Kalvero agents that serve
// them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host_access/kalvero_entries.h"
#include "host_access/name_lists.h"
#include "platform/velto_api.h"

namespace kvt {

enum ScreeningOutcome : uint32_t {
  kAllRecipientsKalvero = 3,
  kSomeRecipientsNotKalvero = 4,
};

struct Screening {
  uint32_t outcome = kAllRecipientsKalvero;
  bool kalveroRecipientFound = false;
};

// Looks every entry of the notice's "Recipients" up in the address book. A recipient with a
// "KalveroAgentName" is a Kalvero user: its canonical name is appended to recipients (once per
// occurrence), its agent's canonical name to agents (once per agent), and the recipient-found
// flag is set; any other recipient makes the outcome 4. False on an error: the screening stops
// there and the entries added until then stay.
[[nodiscard]] bool ScreenRecipients(platform::NoteHandle notice, NameList& recipients,
                                    NameList& agents, Screening& screening);
// The same, keeping in entries what the address book says of each recipient, for the rest of
// the call.
[[nodiscard]] bool ScreenRecipients(platform::NoteHandle notice, NameList& recipients,
                                    NameList& agents, KalveroEntries& entries,
                                    Screening& screening);

}  // namespace kvt

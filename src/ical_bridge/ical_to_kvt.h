#pragma once

// An iCalendar object as a decomposed KVT message. An object that to-ics wrote (X-KVT-TYPE)
// comes back field for field; any other is read as a calendar client wrote it: METHOD (absent:
// an invitation), the master VEVENT of the chosen UID, its times in the server's zone, a repeat
// rule where the KVT rule holds the RRULE and listed dates otherwise.
//
// Bounds against hostile input: those of ical_bounds.h before libical reads the text, and at
// most kMaxOccurrences listed dates (later occurrences are dropped with a warning).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ical_bridge/bridge.h"
#include "ical_bridge/ical_bounds.h"
#include "ical_bridge/meeting_summary.h"
#include "kvt_format/decomposed_message.h"
#include "kvt_format/failure.h"

namespace kvt::ical {

inline constexpr std::size_t kMaxOccurrences = 1000;

struct KvtOutcome {
  MessagePtr message;  // null when refused
  Failure failure;     // its line is the line of the unfolded iCalendar text, where one is at fault
  std::vector<std::string> warnings;
  // Of the calendar read (its answer that of the answering address), so that whoever shows it a
  // person need not read the text again; none when refused.
  std::optional<MeetingSummary> summary;
};

// uid picks the scheduling object when the text holds several meetings. A foreign UID seen for the
// first time is paired in the store with the unique id made for it.
KvtOutcome IcsToKvt(std::string_view text, const BridgeSettings& settings, UidPairing& store,
                    const std::optional<std::string>& uid = std::nullopt);

}  // namespace kvt::ical

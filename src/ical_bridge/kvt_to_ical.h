#pragma once

// A decomposed KVT message as one iCalendar object, an iTIP message: METHOD from the message
// type, one VEVENT per item, all with one UID. Every field travels in the property that
// iCalendar has for it, or in an X-KVT-FIELD where it has none or the value would not come back
// unchanged; X-KVT-FIELDS lists an event's fields in their KVT order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ical_bridge/bridge.h"
#include "ical_bridge/meeting_summary.h"
#include "kvt_format/decomposed_message.h"
#include "kvt_format/failure.h"

namespace kvt::ical {

struct IcsOutcome {
  std::optional<std::string> text;  // UTF-8, CR LF, folded at 75 octets; none when refused
  Failure failure;                  // why the message cannot be written as iCalendar
  std::vector<std::string> warnings;
  // Of the calendar written, so that whoever shows it a person need not read the text again.
  std::optional<MeetingSummary> summary;
};

// A KVT text as to-ics reads it: its texts in the native code page, or, for a text in another
// code page (one from-ics wrote where the native one could not hold a text), in that code page,
// where the native one cannot hold them. KvtToIcs writes them in UTF-8 either way. None, with
// the native reading's failure, when neither reads. nativeCodePage 0: the platform's.
MessagePtr ReadKvtText(std::string_view text, Failure* failure, uint32_t nativeCodePage = 0);

// The UID of a message: the store's pair for its unique id, else one made from the unique id.
IcsOutcome KvtToIcs(const DecomposedMessage& message, const BridgeSettings& settings,
                    UidPairing& store);
// The same, releasing the message as soon as the calendar is made, before its text is.
IcsOutcome KvtToIcs(MessagePtr message, const BridgeSettings& settings, UidPairing& store);

}  // namespace kvt::ical

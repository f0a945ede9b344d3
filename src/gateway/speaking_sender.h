#pragma once

// Who a converted text speaks as, read where the conversion puts it: the chair of the meeting's
// unique id for an invitation, update or cancellation, the sender (KVT_SENDER) of an answer. The
// gateway converts only what its authenticated From may say: its From must be that person.

#include <optional>
#include <string>
#include <string_view>

#include "ical_bridge/bridge.h"
#include "kvt_format/decomposed_message.h"

namespace kvt::gateway {

struct Speaker {
  std::string name;  // the KVT name, as the text holds it
  std::string role;  // "chair" or "sender", for log lines
};

// The person the message speaks as; none when it names nobody (the caller converts nothing).
std::optional<Speaker> SpeakerOf(const DecomposedMessage& message);

// The calendar address the bridge gives the speaker's name: "mailto:" with the address-book
// entry's InternetAddress, or with the address the name holds ("Bo Ek <bo.ek@partner.example>"),
// else the name's urn:x-kvt: form, as the directory gives them.
std::string SpeakerAddress(const DecomposedMessage& message, std::string_view name,
                           const ical::Directory& directory);

// Whether the From may speak as the name: the name's address is the From. A name without an
// address speaks for nobody, in either direction: nothing proves who may use it.
bool FromSpeaksAs(const DecomposedMessage& message, std::string_view name,
                  std::string_view fromAddress, const ical::Directory& directory);

}  // namespace kvt::gateway

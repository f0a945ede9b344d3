#pragma once

// The module's recipient screening and agent routing for a scheduling message that did not come
// from a meeting notice (the mail gateway's, made by the iCalendar bridge): which of the people
// named are Kalvero users, which distinct agents serve them, and the routing fields that tell
// those agents whom the message is for.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kvt_format/decomposed_message.h"
#include "kvt_format/failure.h"

namespace kvt {

struct KalveroRouting {
  std::vector<std::string> recipients;  // the Kalvero users, canonical, in the order given
  std::vector<std::string> agents;      // their agents, canonical, each once, in order found
};

// Screens the people (names as the address book's entries give them, platform characters) as
// the recipients of a notice are screened, and adds to the message the routing to their agents
// as the notice direction does. None, with failure, when nobody is a Kalvero user or the
// screening or the routing fails; the message is then left without routing fields.
[[nodiscard]] std::optional<KalveroRouting> RouteToKalveroAgents(
    std::span<const std::string> people, DecomposedMessage& message, Failure& failure);

}  // namespace kvt

#pragma once

// Which agents serve a message's Kalvero users, and the routing fields that tell those agents
// whom the message is for, from the directory's entries of the users: what the module's own
// screening and routing do for a notice, without the platform's notes and book.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "conversion_context/directory.h"
#include "kvt_format/decomposed_message.h"
#include "kvt_format/failure.h"

namespace kvt::gateway {

struct AgentRouting {
  std::vector<std::string> agents;  // canonical names (UTF-8), each once, in the order found
  // One line per Kalvero user found, as the module logs them at level 1.
  std::vector<std::string> log;
};

// The users' entries (each a Kalvero user's) route the message: its routing fields are replaced
// by one KVT_AGENTNAME per agent (abbreviated, native characters), each followed by the
// KVT_AGENTRECIPIENT of every user it serves, right after the sender field. None, with failure
// and the message left without routing fields, when a name cannot be read or converted.
std::optional<AgentRouting> RouteToAgents(const std::vector<const DirectoryEntry*>& users,
                                          DecomposedMessage& message, uint32_t nativeCodePage,
                                          Failure& failure);

}  // namespace kvt::gateway

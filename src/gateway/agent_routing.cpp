/*
 * Builds the KVT routing fields for a message's Kalvero users from their directory entries. Routed
 * reads each entry's abbreviated name and canonical agent, and records each agent once in
 * first-seen order and one log line per user. RoutingFields then writes, for each agent, a
 * KVT_AGENTNAME followed by the KVT_AGENTRECIPIENT of every user that agent serves. The message's
 * old routing fields are removed and the new ones are inserted after the sender field, or at the
 * start. On any failure, RouteToAgents strips all routing fields and records a Failure.
 */
#include "gateway/agent_routing.h"

#include <algorithm>
#include <iterator>

#include "ical_bridge/ical_text.h"
#include "platform/platform_registry.h"

namespace kvt::gateway {
namespace {

constexpr std::string_view kStep = "agent routing";
constexpr std::string_view kLogPrefix = "PXMTA: Kalvero Conversion ";
// The module's log lines are cut where the host's line buffer ends.
constexpr std::size_t kMaxLogLine = 255;

bool IsRouting(const DecomposedField& field) {
  return field.keyword == KVT_AGENTNAME || field.keyword == KVT_AGENTRECIPIENT;
}

struct User {
  std::string name;   // abbreviated, native characters
  std::string agent;  // canonical, UTF-8
  const DirectoryEntry* entry;
};

std::optional<ValueText> Native(std::string_view utf8, uint32_t codePage) {
  const auto native = ical::Utf8ToNative(utf8, codePage);
  if (!native) return std::nullopt;
  return ValueText(native->data(), native->size());
}

// The fields routing the users to their agents, in the agents' order; none when a name cannot
// be read or converted.
std::optional<DecomposedMessage> RoutingFields(const std::vector<User>& users,
                                               const std::vector<std::string>& agents,
                                               uint32_t codePage) {
  DecomposedMessage routing;
  for (const std::string& agent : agents) {
    const auto abbreviated = platform::detail::AbbreviatedForm(agent);
    const auto agentName = abbreviated ? Native(*abbreviated, codePage) : std::nullopt;
    // If any agent's name cannot be abbreviated or converted to the native code page, or the field
    // is refused, the whole routing is abandoned.
    if (!agentName || !AddMessageField(routing, KVT_AGENTNAME, *agentName)) return std::nullopt;
    for (const User& user : users) {
      if (user.agent != agent) continue;
      PersonValue person;
      person.name = ValueText(user.name.data(), user.name.size());
      person.calendarServer = Native(user.entry->Item(items::kKalveroCalendarServer), codePage);
      person.calendarPath = Native(user.entry->Item(items::kKalveroCalendarPath), codePage);
      person.agentName = Native(user.entry->Item(items::kKalveroAgentName), codePage);
      person.reference = ValueText();
      if (!person.calendarServer || !person.calendarPath || !person.agentName ||
          !AddMessageField(routing, KVT_AGENTRECIPIENT, person)) {
        return std::nullopt;
      }
    }
  }
  return routing;
}

std::optional<AgentRouting> Routed(const std::vector<const DirectoryEntry*>& users,
                                   DecomposedMessage& message, uint32_t codePage) {
  AgentRouting routing;
  std::vector<User> read;
  for (const DirectoryEntry* entry : users) {
    // A null entry or one without names cannot be routed, since names.front() is the canonical
    // name the abbreviation starts from.
    if (entry == nullptr || entry->names.empty()) return std::nullopt;
    const auto abbreviated = platform::detail::AbbreviatedForm(entry->names.front());
    const auto agent = platform::detail::CanonicalForm(entry->Item(items::kKalveroAgentName));
    if (!abbreviated || !agent) return std::nullopt;
    const auto name = ical::Utf8ToNative(*abbreviated, codePage);
    if (!name) return std::nullopt;
    std::string line = std::string(kLogPrefix) + "found kalvero user " + *abbreviated;
    // Cut to the host's log line length, as the module's own lines are.
    line.resize(std::min(line.size(), kMaxLogLine));
    routing.log.push_back(std::move(line));
    // Each agent is kept once, in the order users first name it: users A (agent X), B (agent Y)
    // and C (agent X) give X, then Y.
    if (std::find(routing.agents.begin(), routing.agents.end(), *agent) == routing.agents.end()) {
      routing.agents.push_back(*agent);
    }
    read.push_back({*name, *agent, entry});
  }
  auto fields = RoutingFields(read, routing.agents, codePage);
  if (!fields) return std::nullopt;
  // Old fields are removed only after the new ones are built, so a failure above leaves the
  // message untouched within Routed.
  std::erase_if(message.fields, IsRouting);
  const auto sender = std::find_if(message.fields.begin(), message.fields.end(),
                                   [](const DecomposedField& f) { return f.keyword == KVT_SENDER; });
  // Without a sender field, the routing fields go at the very start of the message.
  const auto at = sender == message.fields.end() ? message.fields.begin() : sender + 1;
  message.fields.insert(at, std::make_move_iterator(fields->fields.begin()),
                        std::make_move_iterator(fields->fields.end()));
  return routing;
}

}  // namespace

std::optional<AgentRouting> RouteToAgents(const std::vector<const DirectoryEntry*>& users,
                                          DecomposedMessage& message, uint32_t nativeCodePage,
                                          Failure& failure) {
  auto routing = Routed(users, message, nativeCodePage);
  if (!routing) {
    std::erase_if(message.fields, IsRouting);
    Fail(failure, "the agents and the recipients they serve cannot be read or added",
         "Recipients");
    InStep(failure, kStep);
  }
  return routing;
}

}  // namespace kvt::gateway

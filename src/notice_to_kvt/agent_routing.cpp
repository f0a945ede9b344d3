#include "notice_to_kvt/agent_routing_internal.h"

#include <optional>
#include <string>

#include "host_access/name_lists.h"
#include "host_access/note_items.h"
#include "host_access/lookup_user_item.h"
#include "host_access/native_text.h"
#include "notice_to_kvt/notice_person_internal.h"

namespace kvt {
namespace {

constexpr uint16_t kNameSize = 256;

// The recipient's routing value when agent serves the recipient; none when it does not; false
// on failure.
bool RoutingFor(std::string_view recipient, const std::string& agent, std::string_view reference,
                std::optional<PersonValue>& routing) {
  routing.reset();
  const auto agentName = LookupUserItem(recipient, "KalveroAgentName");
  if (!agentName) return false;
  if (agentName->empty()) return true;
  // Compared in the form the agent list keeps, so that the agent found by screening is met.
  const auto canonical = CanonicalAgentName(*agentName);
  if (!canonical) return false;
  if (*canonical != agent) return true;
  auto calendarServer = LookupUserItem(recipient, "KalveroCalendarServer");
  if (!calendarServer) return false;
  auto calendarPath = LookupUserItem(recipient, "KalveroCalendarPath");
  if (!calendarPath) return false;
  routing = NoticePerson(recipient, PersonCodes{},
                         KalveroDetails{*agentName, *calendarServer, *calendarPath}, reference);
  return routing.has_value();
}

}  // namespace

bool AddAgentRouting(platform::NoteHandle note, platform::MemHandle agentList,
                     DecomposedMessage& message, std::string_view reference) {
  const auto agents = NameListEntries(agentList);
  if (!agents) return false;
  bool recipientScanEnded = false;
  for (const std::string& agent : *agents) {
    std::string abbreviated;
    if (platform::AbbreviateName(agent, abbreviated, kNameSize) != platform::kOk) return false;
    const auto agentName = ToNativeText(abbreviated, "KalveroAgentName");
    if (!agentName || !AddMessageField(message, KVT_AGENTNAME, *agentName)) return false;
    if (recipientScanEnded) continue;
    const uint16_t count = platform::CountTextEntries(note, "Recipients");
    for (uint16_t p = 0; p < count; ++p) {
      std::string recipient;
      if (!NoticeGetNameEntry(note, "Recipients", p, recipient, kNameSize)) {
        recipientScanEnded = true;
        break;
      }
      std::optional<PersonValue> routing;
      if (!RoutingFor(recipient, agent, reference, routing)) return false;
      if (routing && !AddMessageField(message, KVT_AGENTRECIPIENT, *routing)) return false;
    }
  }
  return true;
}

}  // namespace kvt

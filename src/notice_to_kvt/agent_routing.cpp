#include "notice_to_kvt/agent_routing_internal.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host_access/name_lists.h"
#include "host_access/note_items.h"
#include "host_access/kalvero_entries.h"
#include "host_access/lookup_user_item.h"
#include "host_access/native_text.h"
#include "notice_to_kvt/notice_decomposer.h"
#include "notice_to_kvt/notice_person_internal.h"

namespace kvt {
namespace {

constexpr uint16_t kNameSize = 256;

// A recipient of the notice and, when the address book names an agent for it, that agent in
// the form the agent list keeps, so that the agent found by screening is met.
struct Recipient {
  std::string name;
  const KalveroEntry* entry = nullptr;
  std::string agent;  // empty: no agent serves the recipient
};

// The notice's recipients, each read and looked up once for every agent. A recipient that
// cannot be read ends the scan: those before it are kept and ended is set. False on failure.
bool ReadRecipients(platform::NoteHandle note, KalveroEntries& entries,
                    std::vector<Recipient>& recipients, bool& ended) {
  const uint16_t count = platform::CountTextEntries(note, "Recipients");
  recipients.reserve(count);
  for (uint16_t p = 0; p < count; ++p) {
    Recipient recipient;
    if (!NoticeGetNameEntry(note, "Recipients", p, recipient.name, kNameSize)) {
      ended = true;
      return true;
    }
    recipient.entry = entries.Find(recipient.name);
    if (recipient.entry == nullptr) return false;
    if (!recipient.entry->agentName.empty()) {
      auto canonical = CanonicalAgentName(recipient.entry->agentName);
      if (!canonical) return false;
      recipient.agent = std::move(*canonical);
    }
    recipients.push_back(std::move(recipient));
  }
  return true;
}

// A "KVT_AGENTRECIPIENT" for each recipient that agent serves. False on failure.
bool AddServedRecipients(const std::vector<Recipient>& recipients, const std::string& agent,
                         std::string_view reference, DecomposedMessage& message) {
  for (const Recipient& recipient : recipients) {
    if (recipient.agent.empty() || recipient.agent != agent) continue;
    const auto routing = NoticePerson(recipient.name, PersonCodes{}, *recipient.entry, reference);
    if (!routing || !AddMessageField(message, KVT_AGENTRECIPIENT, *routing)) return false;
  }
  return true;
}

}  // namespace

bool AddAgentRouting(platform::NoteHandle note, platform::MemHandle agentList,
                     DecomposedMessage& message, std::string_view reference,
                     KalveroEntries& entries) {
  const auto agents = NameListEntries(agentList);
  if (!agents) return false;
  std::vector<Recipient> recipients;
  bool recipientsRead = false;
  bool recipientScanEnded = false;
  for (const std::string& agent : *agents) {
    std::string abbreviated;
    if (platform::AbbreviateName(agent, abbreviated, kNameSize) != platform::kOk) return false;
    const auto agentName = ToNativeText(abbreviated, "KalveroAgentName");
    if (!agentName || !AddMessageField(message, KVT_AGENTNAME, ValueText(*agentName))) return false;
    if (!recipientsRead) {
      recipientsRead = true;
      if (!ReadRecipients(note, entries, recipients, recipientScanEnded)) return false;
    } else if (recipientScanEnded) {
      continue;  // a scan that ended with the first agent serves no later one
    }
    if (!AddServedRecipients(recipients, agent, reference, message)) return false;
  }
  return true;
}

bool AddAgentRouting(platform::NoteHandle note, platform::MemHandle agentList,
                     DecomposedMessage& message, std::string_view reference) {
  KalveroEntries entries;
  return AddAgentRouting(note, agentList, message, reference, entries);
}

bool KvtRouteToAgents(platform::NoteHandle note, platform::MemHandle agentList,
                      DecomposedMessage& message, KalveroEntries& entries, Failure& failure) {
  const auto isRouting = [](const DecomposedField& field) {
    return field.keyword == KVT_AGENTNAME || field.keyword == KVT_AGENTRECIPIENT;
  };
  std::erase_if(message.fields, isRouting);
  DecomposedMessage routing;
  if (!AddAgentRouting(note, agentList, routing, "", entries)) {
    return Fail(failure, "the agents and the recipients they serve cannot be read or added",
                "Recipients");
  }
  const auto sender = std::find_if(message.fields.begin(), message.fields.end(),
                                   [](const DecomposedField& f) { return f.keyword == KVT_SENDER; });
  const auto at = sender == message.fields.end() ? message.fields.begin() : sender + 1;
  message.fields.insert(at, std::make_move_iterator(routing.fields.begin()),
                        std::make_move_iterator(routing.fields.end()));
  return true;
}

}  // namespace kvt

#include "module/recipient_screening.h"

#include <string>
#include <unordered_set>

#include "module/module_state.h"
#include "host_access/note_items.h"
#include "host_access/kalvero_entries.h"
#include "host_access/lookup_user_item.h"
#include "host_access/native_text.h"

namespace kvt {
namespace {

constexpr uint16_t kNameSize = 256;
constexpr uint16_t kCanonicalNameSize = 257;

std::optional<std::string> Canonical(std::string_view platformName) {
  std::string canonical;
  if (platform::CanonicalizeName(platformName, canonical, kCanonicalNameSize) != platform::kOk) {
    return std::nullopt;
  }
  return canonical;
}

// The lists being filled, with the agents listed so far, so that each agent is looked for once
// and not by reading the list again.
struct ScreeningLists {
  NameList& recipients;
  NameList& agents;
  std::unordered_set<std::string> agentsListed;
};

// A list holds at most 64 KB: a notice with more Kalvero recipients or agents than fit is not
// converted, and the log says why.
bool Append(NameList& list, const std::string& name, const char* what) {
  if (!NameListHasRoomFor(list, name)) {
    ServerLogf(kLogDetail, "%s list exceeds the platform's %zu-byte limit of a name list", what,
               kNameListLimit);
    return false;
  }
  return AppendNameListEntry(list, name);
}

bool AddAgentOnce(ScreeningLists& lists, const std::string& agent) {
  if (lists.agentsListed.contains(agent)) return true;
  if (!Append(lists.agents, agent, "kalvero agent")) return false;
  lists.agentsListed.insert(agent);
  return true;
}

// One recipient, entry index of "Recipients". False on an error.
bool ScreenRecipient(platform::NoteHandle notice, uint16_t index, ScreeningLists& lists,
                     KalveroEntries& entries, Screening& screening) {
  std::string name;
  if (!NoticeGetNameEntry(notice, "Recipients", index, name, kNameSize)) return false;
  const KalveroEntry* entry = entries.Find(name);
  if (entry == nullptr) return false;
  const std::string& agentName = entry->agentName;
  if (agentName.empty()) {
    screening.outcome = kSomeRecipientsNotKalvero;
    return true;
  }
  ServerLogf(kLogProgress, "found kalvero user %s", name.c_str());
  const auto agent = CanonicalAgentName(agentName);
  if (!agent || !AddAgentOnce(lists, *agent)) return false;
  const auto platformName = ToPlatformText(name, "Recipients");
  const auto recipient = platformName ? Canonical(*platformName) : std::nullopt;
  if (!recipient || !Append(lists.recipients, *recipient, "kalvero recipient")) return false;
  screening.kalveroRecipientFound = true;
  return true;
}

}  // namespace


bool ScreenRecipients(platform::NoteHandle notice, NameList& recipients, NameList& agents,
                      KalveroEntries& entries, Screening& screening) {
  ScreeningLists lists{recipients, agents, {}};
  const uint16_t count = platform::CountTextEntries(notice, "Recipients");
  for (uint16_t i = 0; i < count; ++i) {
    if (!ScreenRecipient(notice, i, lists, entries, screening)) return false;
  }
  return true;
}

bool ScreenRecipients(platform::NoteHandle notice, NameList& recipients, NameList& agents,
                      Screening& screening) {
  KalveroEntries entries;
  return ScreenRecipients(notice, recipients, agents, entries, screening);
}

}  // namespace kvt

#include "module/recipient_screening.h"

#include <algorithm>
#include <vector>

#include "module/module_state.h"
#include "host_access/note_items.h"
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

bool AddAgentOnce(NameList& agents, const std::string& agent) {
  const auto listed = NameListEntries(agents.handle);
  if (!listed) return false;
  if (std::find(listed->begin(), listed->end(), agent) != listed->end()) return true;
  return AppendNameListEntry(agents, agent);
}

// One recipient, entry index of "Recipients". False on an error.
bool ScreenRecipient(platform::NoteHandle notice, uint16_t index, NameList& recipients,
                     NameList& agents, Screening& screening) {
  std::string name;
  if (!NoticeGetNameEntry(notice, "Recipients", index, name, kNameSize)) return false;
  const auto agentName = LookupUserItem(name, "KalveroAgentName");
  if (!agentName) return false;
  if (agentName->empty()) {
    screening.outcome = kSomeRecipientsNotKalvero;
    return true;
  }
  ServerLogf(kLogProgress, "found kalvero user %s", name.c_str());
  const auto agent = CanonicalAgentName(*agentName);
  if (!agent || !AddAgentOnce(agents, *agent)) return false;
  const auto platformName = ToPlatformText(name, "Recipients");
  const auto recipient = platformName ? Canonical(*platformName) : std::nullopt;
  if (!recipient || !AppendNameListEntry(recipients, *recipient)) return false;
  screening.kalveroRecipientFound = true;
  return true;
}

}  // namespace


bool ScreenRecipients(platform::NoteHandle notice, NameList& recipients, NameList& agents,
                      Screening& screening) {
  const uint16_t count = platform::CountTextEntries(notice, "Recipients");
  for (uint16_t i = 0; i < count; ++i) {
    if (!ScreenRecipient(notice, i, recipients, agents, screening)) return false;
  }
  return true;
}

}  // namespace kvt

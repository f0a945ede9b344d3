#include "gateway/kalvero_book.h"

#include <strings.h>

#include "host_access/lookup_user_item.h"

namespace kvt::gateway {

std::string_view EntryItem(const platform::AddressBookEntry& entry, std::string_view item) {
  for (const auto& [name, value] : entry.items) {
    if (name == item) return value;
  }
  return {};
}

const platform::AddressBookEntry* EntryWithAddress(std::string_view address) {
  if (address.empty()) return nullptr;
  for (const auto& entry : platform::AddressBook()) {
    for (const auto& [item, value] : entry.items) {
      if (item == "InternetAddress" && value.size() == address.size() &&
          strncasecmp(value.data(), address.data(), value.size()) == 0 && !entry.names.empty()) {
        return &entry;
      }
    }
  }
  return nullptr;
}

bool IsKalveroUser(const platform::AddressBookEntry& entry) {
  return !EntryItem(entry, "KalveroAgentName").empty();
}

const platform::AddressBookEntry* AgentEntry(std::string_view canonicalAgent) {
  for (const auto& entry : platform::AddressBook()) {
    for (const std::string& name : entry.names) {
      if (CanonicalAgentName(name) == canonicalAgent) return &entry;
    }
  }
  return nullptr;
}

std::set<std::string> BookAgents() {
  std::set<std::string> agents;
  for (const auto& entry : platform::AddressBook()) {
    const std::string_view agent = EntryItem(entry, "KalveroAgentName");
    if (agent.empty()) continue;
    if (auto canonical = CanonicalAgentName(agent)) agents.insert(std::move(*canonical));
  }
  return agents;
}

bool IsKalveroAgent(const platform::AddressBookEntry& entry, const std::set<std::string>& agents) {
  for (const std::string& name : entry.names) {
    const auto canonical = CanonicalAgentName(name);
    if (canonical && agents.contains(*canonical)) return true;
  }
  return false;
}

}  // namespace kvt::gateway

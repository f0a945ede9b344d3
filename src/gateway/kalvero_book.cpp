/*
 * Answers questions about the server's address book: the entry behind a mail address, the
 * addresses a login speaks for, whether an entry is a Kalvero user's or agent's, and an agent's
 * own address. A process-wide BookIndex is rebuilt lazily whenever the platform's book generation
 * changes, so address lookups, agent tests and the bridge's directory come from one pass over the
 * book. LoginAddresses, AgentsWithoutAddress and AgentAddress read the book or the user lookup
 * directly instead.
 */
#include "gateway/kalvero_book.h"

#include <limits>
#include <set>
#include <unordered_map>

#include "host_access/lookup_user_item.h"
#include "host_access/native_text.h"
#include "ical_bridge/address_book_directory.h"
#include "ical_bridge/ical_text.h"
#include "platform/velto_api.h"

namespace kvt::gateway {
namespace {

// The book's addresses and agents, made in one pass over the book it was made from.
struct BookIndex {
  // Starts at the largest value, so the first call of Index() finds a different generation and
  // builds.
  uint64_t generation = std::numeric_limits<uint64_t>::max();
  std::unordered_map<std::string, const platform::AddressBookEntry*> byAddress;  // lower case
  std::set<std::string> agents;                                                  // canonical
  ical::Directory directory;

  void Build() {
    byAddress.clear();
    agents.clear();
    std::set<std::string_view> agentTexts;  // many users share an agent: canonicalised once
    for (const auto& entry : platform::AddressBook()) {
      // Entries with no names are left out of both the address index and the agent set.
      if (entry.names.empty()) continue;
      for (const auto& [item, value] : entry.items) {
        // emplace keeps the first entry seen for an address, so a later entry with the same
        // address, letter case aside, does not replace it.
        if (item == "InternetAddress") byAddress.emplace(ical::LowerAscii(value), &entry);
        if (item == "KalveroAgentName" && !value.empty()) agentTexts.insert(value);
      }
    }
    // A name that CanonicalAgentName gives no canonical form for is left out of the agent set.
    for (const std::string_view text : agentTexts) {
      if (auto canonical = CanonicalAgentName(text)) agents.insert(std::move(*canonical));
    }
    directory = ical::AddressBookDirectory();
    // The generation is recorded last, after everything derived from the book has been rebuilt.
    generation = platform::AddressBookGeneration();
  }
};

const BookIndex& Index() {
  static BookIndex index;
  // Rebuilds only when the platform reports another generation; callers always get the same static
  // object, whose contents change on a rebuild.
  if (index.generation != platform::AddressBookGeneration()) index.Build();
  return index;
}

}  // namespace

std::string_view EntryItem(const platform::AddressBookEntry& entry, std::string_view item) {
  for (const auto& [name, value] : entry.items) {
    if (name == item) return value;
  }
  return {};
}

std::vector<std::string> LoginAddresses(std::string_view login) {
  std::vector<std::string> addresses;
  if (login.empty()) return addresses;
  const auto same = [&](std::string_view text) {
    // Sizes are compared first, so lowering is skipped for texts that cannot match; the login
    // "ABerg" matches the name "aberg".
    return text.size() == login.size() && ical::LowerAscii(text) == ical::LowerAscii(login);
  };
  for (const auto& entry : platform::AddressBook()) {
    const std::string_view address = EntryItem(entry, "InternetAddress");
    if (address.empty()) continue;
    bool named = same(address);
    // An entry counts when the login is its InternetAddress or any of its names; each such entry
    // adds its address, so two entries with one address add it twice.
    for (const std::string& name : entry.names) named = named || same(name);
    if (named) addresses.emplace_back(address);
  }
  return addresses;
}

const platform::AddressBookEntry* EntryWithAddress(std::string_view address) {
  const auto& byAddress = Index().byAddress;
  const auto found = byAddress.find(ical::LowerAscii(address));
  return found == byAddress.end() ? nullptr : found->second;
}

bool IsKalveroUser(const platform::AddressBookEntry& entry) {
  return !EntryItem(entry, "KalveroAgentName").empty();
}

bool IsKalveroAgent(const platform::AddressBookEntry& entry) {
  const auto& agents = Index().agents;
  for (const std::string& name : entry.names) {
    const auto canonical = CanonicalAgentName(name);
    // True when any of the entry's names canonicalises to an agent that some user's
    // KalveroAgentName names.
    if (canonical && agents.contains(*canonical)) return true;
  }
  return false;
}

const ical::Directory& BookDirectory() {
  return Index().directory;
}

std::optional<std::string> AgentAddress(std::string_view canonicalAgent) {
  // The canonical name goes back to native text for the lookup; a failed conversion, or a missing
  // or empty address, gives none.
  const auto name = ToNativeText(canonicalAgent, "KalveroAgentName");
  if (!name) return std::nullopt;
  auto address = LookupUserItem(*name, "InternetAddress");
  if (!address || address->empty()) return std::nullopt;
  return address;
}

std::vector<std::string> AgentsWithoutAddress() {
  std::set<std::string> named;
  for (const auto& entry : platform::AddressBook()) {
    if (const std::string_view agent = EntryItem(entry, "KalveroAgentName"); !agent.empty()) {
      named.emplace(agent);
    }
  }
  std::vector<std::string> missing;
  for (const std::string& agent : named) {
    const auto canonical = CanonicalAgentName(agent);
    // An agent counts as missing when its name has no canonical form or AgentAddress finds no
    // address for it.
    if (!canonical || !AgentAddress(*canonical)) missing.push_back(agent);
  }
  return missing;
}

// Counts every entry, including the nameless ones the index skips.
std::size_t EntriesInBook() { return platform::AddressBook().size(); }

}  // namespace kvt::gateway

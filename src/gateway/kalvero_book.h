#pragma once

// What the gateway asks the server's address book: the entry behind a mail address, and whether
// it is a Kalvero user's or a Kalvero agent's.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/address_book.h"

namespace kvt::gateway {

// The first entry whose "InternetAddress" is the address, letter case aside; null when none
// has it. Looks through the whole book (it is small next to the cost of a conversion).
const platform::AddressBookEntry* EntryWithAddress(std::string_view address);

// An item of an entry as the book holds it; empty when the entry has none.
std::string_view EntryItem(const platform::AddressBookEntry& entry, std::string_view item);

// Whether the entry is a Kalvero user's: it names a Kalvero agent.
bool IsKalveroUser(const platform::AddressBookEntry& entry);
// The agents the book's entries name, canonical: one pass over the book.
std::set<std::string> BookAgents();
// Whether the entry is a Kalvero agent's own: one of its names is among the book's agents.
bool IsKalveroAgent(const platform::AddressBookEntry& entry, const std::set<std::string>& agents);
// The entry of an agent, by its canonical name (as recipient screening lists agents); null when
// the book has none.
const platform::AddressBookEntry* AgentEntry(std::string_view canonicalAgent);

}  // namespace kvt::gateway

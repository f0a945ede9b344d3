#pragma once

// What the gateway asks the server's address book: the entry behind a mail address, whether it
// is a Kalvero user's or a Kalvero agent's, and an agent's own address. The addresses and the
// agents are indexed once per book (a new book, or the platform reset, makes a new index), so
// that a message costs a few lookups, not passes over the book. Called with the gateway's lock
// held, as the index is process-wide.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ical_bridge/bridge.h"
#include "platform/address_book.h"

namespace kvt::gateway {

// The first entry whose "InternetAddress" is the address, letter case aside; null when none
// has it.
const platform::AddressBookEntry* EntryWithAddress(std::string_view address);

// The addresses an SMTP AUTH login speaks for: the InternetAddress of each entry that has the
// login among its names (a short name such as "aberg", or a full one) or as its InternetAddress,
// letter case aside. The book has no login item of its own: its names are the logins.
std::vector<std::string> LoginAddresses(std::string_view login);

// An item of an entry as the book holds it; empty when the entry has none.
std::string_view EntryItem(const platform::AddressBookEntry& entry, std::string_view item);

// Whether the entry is a Kalvero user's: it names a Kalvero agent.
bool IsKalveroUser(const platform::AddressBookEntry& entry);
// Whether the entry is a Kalvero agent's own: another entry names one of its names as agent.
bool IsKalveroAgent(const platform::AddressBookEntry& entry);
// The bridge's directory of the book, made once per book: its index of addresses is built on
// the first question and kept while the book holds.
const ical::Directory& BookDirectory();

// The "InternetAddress" of an agent's own entry, by the agent's canonical name (as recipient
// screening lists agents); none when the book gives it none.
std::optional<std::string> AgentAddress(std::string_view canonicalAgent);

// The agents (as the book names them) that a user's entry names but whose own entry gives no
// address: mail converted for those users has nowhere to go.
std::vector<std::string> AgentsWithoutAddress();
// How many entries the book in use holds.
std::size_t EntriesInBook();

}  // namespace kvt::gateway

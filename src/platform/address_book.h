#pragma once

// The server's address book ("$Users"), as the host and the tool fill it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct AddressBookEntry {
  std::vector<std::string> names;  // hierarchical names, canonical or abbreviated, and short names
  std::vector<std::pair<std::string, std::string>> items;  // item name, text value
};

void SetAddressBook(std::vector<AddressBookEntry> entries);
const std::vector<AddressBookEntry>& AddressBook();
// A number that changes with every SetAddressBook and never comes back: what a cache made from
// the book compares to know it still holds.
uint64_t AddressBookGeneration();

}  // namespace platform

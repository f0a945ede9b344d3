#pragma once

// The address book as JSON (the ADDRESS BOOK JSON of kvtconv), both ways.

#include <vector>

#include <nlohmann/json.hpp>

#include "platform/address_book.h"
#include "platform/json/note_json.h"

namespace platform::json {

nlohmann::json AddressBookToJson(const std::vector<AddressBookEntry>& entries);
// Throws JsonError naming the entry and key at fault.
std::vector<AddressBookEntry> AddressBookFromJson(const nlohmann::json& json);

}  // namespace platform::json

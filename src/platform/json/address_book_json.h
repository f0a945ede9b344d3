#pragma once

// The address book as JSON (the ADDRESS BOOK JSON of kvtconv), both ways.

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/address_book.h"
#include "platform/json/note_json.h"

namespace platform::json {

nlohmann::json AddressBookToJson(const std::vector<AddressBookEntry>& entries);
// Throws JsonError naming the entry and key at fault.
std::vector<AddressBookEntry> AddressBookFromJson(const nlohmann::json& json);
// ADDRESS BOOK JSON text read straight into entries, without building the document first: the
// same entries and the same refusals as AddressBookFromJson(ParseBoundedJson(text)), the same
// exceptions (nlohmann's for bad text, JsonError for text nested too deeply or a refused book).
std::vector<AddressBookEntry> AddressBookFromJsonText(std::string_view text);

}  // namespace platform::json

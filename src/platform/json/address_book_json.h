#pragma once

// The address book as JSON (the ADDRESS BOOK JSON of kvtconv), both ways.

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/address_book.h"
#include "platform/json/note_json.h"

namespace platform::json {

// The entries as ADDRESS BOOK JSON; throws JsonError for an item that cannot be written (named
// "names", or without a name).
nlohmann::json AddressBookToJson(const std::vector<AddressBookEntry>& entries);
// ADDRESS BOOK JSON text read straight into entries as it parses, without building the document
// first. Of two equal keys the last counts; an entry's items come in the order of their names.
// Throws nlohmann's exceptions for bad text (parse_error, out_of_range for a number no double
// holds), JsonError for text nested more than kMaxJsonDepth containers deep and for a refused
// book, naming the entry and key at fault ("$Users[1].KalveroEntryType: expected a string or a
// list of strings"); bad text is reported before anything else.
std::vector<AddressBookEntry> AddressBookFromJsonText(std::string_view text);

}  // namespace platform::json

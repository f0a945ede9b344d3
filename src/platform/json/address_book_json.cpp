// ADDRESS BOOK JSON: {"$Users": [{"names": [...], "<item>": "<text>", ...}, ...]}. An item
// with several values is written as a list of texts and read back the same way.

#include "platform/json/address_book_json.h"

#include <map>

#include "platform/json/address_book_errors.h"

namespace platform::json {
namespace {

using nlohmann::json;

// Throws, for example, "$Users[2].names: missing".
[[noreturn]] void Fail(std::size_t entry, std::string_view key, std::string_view why) {
  throw JsonError(EntryError(entry, key, why));
}

// names must be a non-empty list of non-empty strings. Every other key becomes one item per
// string, in list order, so an empty list yields no items and is not an error.
AddressBookEntry EntryFromJson(const json& object, std::size_t index) {
  if (!object.is_object()) Fail(index, {}, "expected an object");
  AddressBookEntry entry;
  auto names = object.find(std::string(kNamesKey));
  if (names == object.end()) Fail(index, kNamesKey, "missing");
  if (!names->is_array() || names->empty()) Fail(index, kNamesKey, "expected a list of names");
  for (const auto& name : *names) {
    if (!name.is_string() || name.get_ref<const std::string&>().empty()) {
      Fail(index, kNamesKey, "expected non-empty strings");
    }
    entry.names.push_back(name.get<std::string>());
  }
  for (const auto& [key, value] : object.items()) {
    if (key == kNamesKey) continue;
    // An item needs a name: one without could be neither found nor written back.
    if (key.empty()) Fail(index, key, "an item cannot have this name");
    if (value.is_string()) {
      entry.items.emplace_back(key, value.get<std::string>());
      continue;
    }
    if (!value.is_array()) Fail(index, key, "expected a string or a list of strings");
    for (const auto& text : value) {
      if (!text.is_string()) Fail(index, key, "expected a string or a list of strings");
      entry.items.emplace_back(key, text.get<std::string>());
    }
  }
  return entry;
}

}  // namespace

// Values are grouped by item name in a map, so an item's values stay in their order while the item
// names come out sorted. One value is written as a string, several as a list; names is always a
// list. An item called names or with an empty name is refused, since it could not be told apart
// from the names key or be read back.
json AddressBookToJson(const std::vector<AddressBookEntry>& entries) {
  json users = json::array();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const AddressBookEntry& entry = entries[i];
    json object{{std::string(kNamesKey), entry.names}};
    std::map<std::string, std::vector<std::string>> values;
    for (const auto& [item, value] : entry.items) {
      if (item == kNamesKey || item.empty()) Fail(i, item, "an item cannot have this name");
      values[item].push_back(value);
    }
    for (const auto& [item, texts] : values) {
      object[item] = texts.size() == 1 ? json(texts.front()) : json(texts);
    }
    users.push_back(std::move(object));
  }
  return json{{std::string(kUsersView), users}};
}

// Entries are read in order, and any error names the failing entry's index.
std::vector<AddressBookEntry> AddressBookFromJson(const json& book) {
  if (!book.is_object()) throw JsonError("address book: expected an object");
  auto users = book.find(std::string(kUsersView));
  if (users == book.end()) throw JsonError("address book: missing \"$Users\"");
  if (!users->is_array()) throw JsonError("\"$Users\": expected a list of entries");
  std::vector<AddressBookEntry> entries;
  entries.reserve(users->size());
  for (std::size_t i = 0; i < users->size(); ++i) entries.push_back(EntryFromJson((*users)[i], i));
  return entries;
}

}  // namespace platform::json

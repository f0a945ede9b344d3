// ADDRESS BOOK JSON written: {"$Users": [{"names": [...], "<item>": "<text>", ...}, ...]}. An
// item with several values is written as a list of texts, which the reader reads back the same
// way.

#include "platform/json/address_book_json.h"

#include <map>
#include <string>

#include "platform/json/address_book_errors.h"

namespace platform::json {
namespace {

using nlohmann::json;

[[noreturn]] void Fail(std::size_t entry, std::string_view key, std::string_view why) {
  throw JsonError(EntryError(entry, key, why));
}

}  // namespace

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

}  // namespace platform::json

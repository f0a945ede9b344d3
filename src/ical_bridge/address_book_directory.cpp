/*
 * Serves the bridge's Directory from the platform address book. Names go to items through
 * LookupUserItem. Addresses go to names through an index of every entry's InternetAddress, which
 * is built on the first address asked and then reused. All copies of the returned Directory share
 * that one index through the shared pointer.
 */
#include "ical_bridge/address_book_directory.h"

#include <memory>
#include <string>
#include <unordered_map>

#include "host_access/lookup_user_item.h"
#include "ical_bridge/ical_text.h"
#include "platform/address_book.h"

namespace kvt::ical {
namespace {

// Each "InternetAddress" (letter case aside) and the first name of the first entry that has it.
class AddressIndex {
 public:
  std::optional<std::string> NameOf(std::string_view address) {
    if (!built_) Build();
    // Keys are lower-cased ASCII, so letter case outside ASCII still counts. A book name the
    // native code page cannot hold gives none.
    auto found = names_.find(LowerAscii(address));
    if (found == names_.end()) return std::nullopt;
    return Utf8ToNative(found->second);
  }

 private:
  void Build() {
    for (const auto& entry : platform::AddressBook()) {
      if (entry.names.empty()) continue;
      for (const auto& [item, value] : entry.items) {
        // emplace keeps the first entry's name when several entries list the same address.
        if (item == "InternetAddress") names_.emplace(LowerAscii(value), entry.names.front());
      }
    }
    built_ = true;
  }

  bool built_ = false;
  std::unordered_map<std::string, std::string> names_;
};

}  // namespace

Directory AddressBookDirectory() {
  Directory directory;
  directory.itemOf = [](std::string_view name,
                        std::string_view item) -> std::optional<std::string> {
    auto value = LookupUserItem(name, item);
    if (!value || value->empty()) return std::nullopt;
    return value;
  };
  directory.addressOf = [itemOf = directory.itemOf](std::string_view name) {
    return itemOf(name, "InternetAddress");
  };
  directory.nameOf = [index = std::make_shared<AddressIndex>()](std::string_view address) {
    return index->NameOf(address);
  };
  return directory;
}

}  // namespace kvt::ical

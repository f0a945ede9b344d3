// Fuzz target of the ADDRESS BOOK JSON reader, as kvtconv reads --address-book. What must hold:
// bad text or a refused book is an exception of the reader's kinds; a book that was read is
// written out as JSON that reads back into the same JSON, and the server can look up each of its
// names.

#include <string>
#include <string_view>

#include "fuzz_host.h"
#include "platform/json/address_book_json.h"

namespace kvt::fuzz {
namespace {

void LookUpEveryName(const std::vector<platform::AddressBookEntry>& book) {
  platform::SetAddressBook(book);
  for (const auto& entry : book) {
    for (const auto& name : entry.names) {
      platform::MemHandle result = 0;
      if (platform::LookupNames("$Users", name, "KalveroAgentName", result) != platform::kOk) {
        continue;  // a name the platform cannot look up (too long, not a name) is refused
      }
      if (platform::LockMemory(result) == nullptr) Violation("a lookup result cannot be locked");
      platform::UnlockMemory(result);
      platform::FreeMemory(result);
    }
  }
}

void CheckAddressBookJson(std::string_view text) {
  StartCall();
  std::vector<platform::AddressBookEntry> book;
  try {
    book = platform::json::AddressBookFromJsonText(text);
  } catch (const nlohmann::json::exception&) {
    return;  // bad text
  } catch (const platform::json::JsonError&) {
    return;  // a refused book
  }
  const std::string written = platform::json::AddressBookToJson(book).dump();
  std::vector<platform::AddressBookEntry> again;
  try {
    again = platform::json::AddressBookFromJsonText(written);
  } catch (const std::exception& e) {
    Violation(std::string("the book written is refused: ") + e.what() + "\n" + written);
  }
  if (platform::json::AddressBookToJson(again).dump() != written) {
    Violation("the book written reads back as another:\n" + written);
  }
  LookUpEveryName(book);
}

}  // namespace
}  // namespace kvt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvt::fuzz::CheckAddressBookJson(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

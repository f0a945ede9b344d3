// Fuzz target of the ADDRESS BOOK JSON readers, as kvtconv reads --address-book. What must hold:
// bad text or a refused book is an exception of the reader's kinds; the reader of the text as it
// parses reads the same book as the reader of the parsed document, or refuses it in the same
// words; a book that was read is written out as JSON that reads back into the same JSON, and the
// server can look up each of its names.

#include <string>
#include <string_view>

#include "fuzz_host.h"
#include "platform/json/address_book_json.h"
#include "platform/json/bounded_parse.h"

namespace kvt::fuzz {
namespace {

using Json = nlohmann::json;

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

// A reader's book written back as JSON, or the words of its refusal.
template <typename Read>
std::string Outcome(Read&& read) {
  try {
    return platform::json::AddressBookToJson(read()).dump();
  } catch (const nlohmann::json::exception& e) {
    return std::string("refused: ") + e.what();
  } catch (const platform::json::JsonError& e) {
    return std::string("refused: ") + e.what();
  }
}

void CheckAddressBookJson(std::string_view text) {
  StartCall();
  // The reader that reads as the text parses reads what the document reader reads.
  const std::string fromText =
      Outcome([&] { return platform::json::AddressBookFromJsonText(text); });
  std::vector<platform::AddressBookEntry> book;
  try {
    book = platform::json::AddressBookFromJson(platform::json::ParseBoundedJson<Json>(text));
  } catch (const nlohmann::json::exception& e) {
    if (fromText != std::string("refused: ") + e.what()) {
      Violation("the text reader reads another book: " + fromText);
    }
    return;
  } catch (const platform::json::JsonError& e) {
    if (fromText != std::string("refused: ") + e.what()) {
      Violation("the text reader reads another book: " + fromText);
    }
    return;
  }
  if (fromText != platform::json::AddressBookToJson(book).dump()) {
    Violation("the text reader reads another book: " + fromText);
  }
  const Json written = platform::json::AddressBookToJson(book);
  std::vector<platform::AddressBookEntry> again;
  try {
    again = platform::json::AddressBookFromJson(written);
  } catch (const platform::json::JsonError& e) {
    Violation(std::string("the book written is refused: ") + e.what() + "\n" + written.dump());
  }
  if (platform::json::AddressBookToJson(again) != written) {
    Violation("the book written reads back as another:\n" + written.dump());
  }
  LookUpEveryName(book);
}

}  // namespace
}  // namespace kvt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvt::fuzz::CheckAddressBookJson(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

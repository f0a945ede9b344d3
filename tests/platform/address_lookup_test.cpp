// Address-book lookups on "$Users".

#include "platform/address_book.h"
#include "support/platform_fixture.h"

namespace platform::testing {
namespace {

// Gives every test three entries. The third holds KalveroAgentName twice, which a lookup returns
// as values 0 and 1 of one item.
class AddressLookupTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    SetAddressBook({
        {{"Anna Berg/Sales/Acme", "aberg"},
         {{"KalveroAgentName", "kal-agent/Calendar/Acme"}, {"KalveroCalendarPath", "/users/aberg"}}},
        {{"CN=Eva Holm/OU=Sales/O=Acme"}, {{"KalveroCalendarServer", "calsrv1"}}},
        {{"Room 1/Acme"}, {{"KalveroAgentName", "first"}, {"KalveroAgentName", "second"}}},
    });
  }

  // Matches of one lookup: for each, values 0 and 1 of the item.
  std::vector<std::pair<std::string, std::string>> Lookup(std::string_view name,
                                                          std::string_view item) {
    // Locks the result and walks its single name record and each of its matches. It reads values 0
    // and 1 of item 0 with a 256-byte buffer, then unlocks and frees the memory.
    MemHandle result = 0;
    EXPECT_EQ(LookupNames("$Users", name, item, result), kOk);
    const std::byte* address = LockMemory(result);
    // Seeded with 99, so the check against the number of matches proves that NextLookupName wrote
    // it.
    uint16_t count = 99;
    const std::byte* record = NextLookupName(address, nullptr, count);
    EXPECT_NE(record, nullptr);
    EXPECT_EQ(NextLookupName(address, record, count), nullptr);  // one name looked up
    std::vector<std::pair<std::string, std::string>> matches;
    for (const std::byte* match = NextLookupMatch(address, record, nullptr); match != nullptr;
         match = NextLookupMatch(address, record, match)) {
      matches.emplace_back(ReadLookupText(match, 0, 0, 256), ReadLookupText(match, 0, 1, 256));
    }
    EXPECT_EQ(matches.size(), count);
    EXPECT_EQ(UnlockMemory(result), kOk);
    EXPECT_EQ(FreeMemory(result), kOk);
    return matches;
  }
};

struct LookupCase {
  const char* name;
  const char* item;
  std::vector<std::pair<std::string, std::string>> matches;
};

// A canonical CN=/OU=/O= name equals its abbreviated form, and case is ignored in names and items.
// A common name or short name alone matches. A partial hierarchy such as Anna Berg/Acme, or a unit
// such as Sales, does not match.
TEST_F(AddressLookupTest, NamesMatchInCanonicalFormOrByCommonNameIgnoringCase) {
  const std::vector<LookupCase> cases = {
      {"Anna Berg/Sales/Acme", "KalveroAgentName", {{"kal-agent/Calendar/Acme", ""}}},
      {"CN=Anna Berg/OU=Sales/O=Acme", "KalveroAgentName", {{"kal-agent/Calendar/Acme", ""}}},
      {"anna berg/sales/acme", "kalveroagentname", {{"kal-agent/Calendar/Acme", ""}}},
      {"Anna Berg", "KalveroCalendarPath", {{"/users/aberg", ""}}},
      {"ABERG", "KalveroAgentName", {{"kal-agent/Calendar/Acme", ""}}},
      {"Eva Holm/Sales/Acme", "KalveroCalendarServer", {{"calsrv1", ""}}},
      {"Room 1", "KalveroAgentName", {{"first", "second"}}},
      // Found, but without the item asked for.
      {"Eva Holm", "KalveroAgentName", {{"", ""}}},
      // Not found: no error, no match.
      {"Nobody/Acme", "KalveroAgentName", {}},
      {"Anna Berg/Acme", "KalveroAgentName", {}},
      {"Sales", "KalveroAgentName", {}},
      {"", "KalveroAgentName", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Lookup(c.name, c.item), c.matches);
  }
}

TEST_F(AddressLookupTest, NoMatchReadsAsTheEmptyText) {
  // A null match also reads as the empty text.
  EXPECT_EQ(ReadLookupText(nullptr, 0, 0, 256), "");
  MemHandle result = 0;
  ASSERT_EQ(LookupNames("$Users", "Nobody", "KalveroAgentName", result), kOk);
  const std::byte* address = LockMemory(result);
  uint16_t count = 0;
  const std::byte* record = NextLookupName(address, nullptr, count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ReadLookupText(NextLookupMatch(address, record, nullptr), 0, 0, 256), "");
}

// Only $Users is accepted as a view. A zeroed buffer that LockMemory never returned yields no
// record, no match and no text.
TEST_F(AddressLookupTest, AnotherViewOrAStrayAddressIsRefused) {
  MemHandle result = 0;
  EXPECT_EQ(LookupNames("$People", "Anna Berg", "KalveroAgentName", result), kBadArgument);
  const std::byte stray[16] = {};
  uint16_t count = 0;
  EXPECT_EQ(NextLookupName(stray, nullptr, count), nullptr);
  EXPECT_EQ(NextLookupMatch(stray, stray, nullptr), nullptr);
  EXPECT_EQ(ReadLookupText(stray, 0, 0, 256), "");
}

TEST_F(AddressLookupTest, TextIsCutToTheBuffer) {
  MemHandle result = 0;
  ASSERT_EQ(LookupNames("$Users", "aberg", "KalveroAgentName", result), kOk);
  const std::byte* address = LockMemory(result);
  uint16_t count = 0;
  const std::byte* record = NextLookupName(address, nullptr, count);
  // A buffer of 10 holds the first 9 characters of kal-agent/Calendar/Acme, which is kal-agent.
  EXPECT_EQ(ReadLookupText(NextLookupMatch(address, record, nullptr), 0, 0, 10), "kal-agent");
}

// Items are addressed by their position in the list asked for. A missing item and a position past
// the list both read as empty, and item names match whatever their case.
TEST_F(AddressLookupTest, SeveralItemsComeInTheOrderAskedFromEachMatch) {
  const std::string_view items[] = {"KalveroCalendarPath", "Missing", "kalveroagentname"};
  MemHandle result = 0;
  ASSERT_EQ(LookupNames("$Users", "aberg", items, result), kOk);
  const std::byte* address = LockMemory(result);
  uint16_t count = 0;
  const std::byte* record = NextLookupName(address, nullptr, count);
  ASSERT_EQ(count, 1);
  const std::byte* match = NextLookupMatch(address, record, nullptr);
  EXPECT_EQ(ReadLookupText(match, 0, 0, 256), "/users/aberg");
  EXPECT_EQ(ReadLookupText(match, 1, 0, 256), "");
  EXPECT_EQ(ReadLookupText(match, 2, 0, 256), "kal-agent/Calendar/Acme");
  EXPECT_EQ(ReadLookupText(match, 3, 0, 256), "");  // no fourth item was asked for
  EXPECT_EQ(UnlockMemory(result), kOk);
  EXPECT_EQ(FreeMemory(result), kOk);
  // An empty list of items is refused.
  EXPECT_EQ(LookupNames("$Users", "aberg", std::span<const std::string_view>(), result),
            kBadArgument);
}

}  // namespace
}  // namespace platform::testing

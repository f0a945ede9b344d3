// Text lists in memory blocks.

#include "platform/item_values.h"
#include "support/platform_fixture.h"

namespace platform::testing {
namespace {

using TextListsTest = PlatformTest;

TEST_F(TextListsTest, EntriesAreInsertedCountedAndRead) {
  MemHandle list = 0;
  std::byte* address = nullptr;
  uint16_t size = 0;
  // The new list comes back locked at address, and its size of 2 is just the 16-bit count of zero
  // entries.
  ASSERT_EQ(NewNameList(list, address, size), kOk);
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(size, 2);
  EXPECT_EQ(CountNameListEntries(address), 0);
  // Unlocked before AddNameListEntry, which takes the handle rather than an address.
  ASSERT_EQ(UnlockMemory(list), kOk);

  ASSERT_EQ(AddNameListEntry(list, size, 0, "CN=Eva Holm/O=Acme"), kOk);
  // Inserting at index 0 puts this entry ahead of the one before it.
  ASSERT_EQ(AddNameListEntry(list, size, 0, "CN=Anna Berg/O=Acme"), kOk);
  // Index 2 equals the count, so the entry goes at the end.
  ASSERT_EQ(AddNameListEntry(list, size, 2, "kal-agent"), kOk);
  // Each add updates size to the block's new size.
  EXPECT_EQ(size, MemorySize(list));
  // Index 5 lies past the 3 entries, so it is refused.
  EXPECT_EQ(AddNameListEntry(list, size, 5, "beyond the end"), kBadArgument);

  address = LockMemory(list);
  ASSERT_EQ(CountNameListEntries(address), 3);
  const char* expected[] = {"CN=Anna Berg/O=Acme", "CN=Eva Holm/O=Acme", "kal-agent"};
  for (uint16_t i = 0; i < 3; ++i) {
    std::string_view text;
    ASSERT_EQ(ReadNameListEntry(address, i, text), kOk);
    EXPECT_EQ(text, expected[i]);
  }
  std::string_view text;
  EXPECT_EQ(ReadNameListEntry(address, 3, text), kItemNotFound);
  ASSERT_EQ(UnlockMemory(list), kOk);
  ASSERT_EQ(FreeMemory(list), kOk);
}

TEST_F(TextListsTest, AddressesOutsideAnyBlockAreRefused) {
  const std::byte stray[8] = {std::byte{5}};
  std::string_view text;
  // An address in no allocated block counts as an empty list, while a read of it, or of null, is
  // kInvalidHandle.
  EXPECT_EQ(CountNameListEntries(stray), 0);
  EXPECT_EQ(ReadNameListEntry(stray, 0, text), kInvalidHandle);
  EXPECT_EQ(ReadNameListEntry(nullptr, 0, text), kInvalidHandle);
  uint16_t size = 0;
  // A handle that names no block is refused.
  EXPECT_EQ(AddNameListEntry(12345, size, 0, "x"), kInvalidHandle);
}

TEST_F(TextListsTest, AListThatClaimsMoreThanItsBlockHoldsIsNotRead) {
  MemHandle block = 0;
  ASSERT_EQ(AllocateMemory(4, block), kOk);
  std::byte* address = LockMemory(block);
  // A count of 3 in a 4-byte block leaves 2 bytes, too few for the three entries' lengths.
  StoreU16(std::span(address, 4), 0, 3);  // three entries, but no room for their lengths
  std::string_view text;
  // The list is counted as empty instead of being read past the block's end.
  EXPECT_EQ(CountNameListEntries(address), 0);
  EXPECT_EQ(ReadNameListEntry(address, 0, text), kInvalidHandle);
  uint16_t size = 4;
  EXPECT_EQ(AddNameListEntry(block, size, 0, "x"), kBadArgument);
}

}  // namespace
}  // namespace platform::testing

// Movable memory blocks: sizes, zero fill, locks, growth, and handles that are checked.

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/platform_fixture.h"

namespace platform::testing {
namespace {

using MemoryTest = PlatformTest;

// A 4-byte block starts zeroed. After growing to 8, its first four bytes are kept and the new four
// are zero.
TEST_F(MemoryTest, BlocksAreZeroFilledAndKeepTheirBytesWhenTheyGrow) {
  MemHandle block = 0;
  ASSERT_EQ(AllocateMemory(4, block), kOk);
  EXPECT_EQ(MemorySize(block), 4u);
  std::byte* bytes = LockMemory(block);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes[3], std::byte{0});
  std::memcpy(bytes, "abcd", 4);
  ASSERT_EQ(UnlockMemory(block), kOk);

  ASSERT_EQ(ReallocateMemory(block, 8), kOk);
  bytes = LockMemory(block);
  EXPECT_EQ(std::memcmp(bytes, "abcd\0\0\0\0", 8), 0);
  // An address in the grown part maps back to the block, even after it may have moved.
  EXPECT_EQ(BlockOfAddress(bytes + 5), block);
  EXPECT_EQ(UnlockMemory(block), kOk);
  EXPECT_EQ(FreeMemory(block), kOk);
}

// Fifty blocks of sizes 0 to 6 (i % 7). Block 10 is grown to 300 and block 20 is freed and
// skipped. For each block, its first and last byte map back to it and the byte just past its end
// does not. An empty block, such as i = 14, is checked as one byte at its address.
TEST_F(MemoryTest, EveryByteOfEveryBlockLeadsBackToItsBlock) {
  std::vector<MemHandle> blocks(50);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    ASSERT_EQ(AllocateMemory(static_cast<uint32_t>(i % 7), blocks[i]), kOk);
  }
  ASSERT_EQ(ReallocateMemory(blocks[10], 300), kOk);  // moved
  ASSERT_EQ(FreeMemory(blocks[20]), kOk);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i == 20) continue;
    const std::byte* first = LockMemory(blocks[i]);
    ASSERT_NE(first, nullptr);
    const uint32_t size = std::max<uint32_t>(MemorySize(blocks[i]), 1);
    EXPECT_EQ(BlockOfAddress(first), blocks[i]);
    EXPECT_EQ(BlockOfAddress(first + size - 1), blocks[i]);
    EXPECT_NE(BlockOfAddress(first + size), blocks[i]);
    UnlockMemory(blocks[i]);
  }
  int local = 0;
  // An address on the stack lies in no block and gives 0.
  EXPECT_EQ(BlockOfAddress(&local), 0u);
}

// Two locks need two unlocks. A third unlock of a block no longer locked gives kBadArgument, not a
// crash.
TEST_F(MemoryTest, LocksNestAndAnUnlockedBlockCannotBeUnlocked) {
  MemHandle block = 0;
  ASSERT_EQ(AllocateMemory(1, block), kOk);
  ASSERT_NE(LockMemory(block), nullptr);
  ASSERT_NE(LockMemory(block), nullptr);
  EXPECT_EQ(UnlockMemory(block), kOk);
  EXPECT_EQ(UnlockMemory(block), kOk);
  EXPECT_EQ(UnlockMemory(block), kBadArgument);
}

// A zero-size block still locks to a non-null address.
TEST_F(MemoryTest, AnEmptyBlockHasAnAddressAndSizeZero) {
  MemHandle block = 0;
  ASSERT_EQ(AllocateMemory(0, block), kOk);
  EXPECT_NE(LockMemory(block), nullptr);
  EXPECT_EQ(MemorySize(block), 0u);
}

// A freed handle, 0 and an arbitrary value are all refused the same way. The freed block's old
// address and nullptr map to no block.
TEST_F(MemoryTest, StaleAndUnknownHandlesAreErrorsNeverCrashes) {
  MemHandle block = 0;
  ASSERT_EQ(AllocateMemory(16, block), kOk);
  const std::byte* address = LockMemory(block);
  ASSERT_EQ(FreeMemory(block), kOk);
  for (MemHandle handle : {block, MemHandle{0}, MemHandle{0xDEADBEEF}}) {
    EXPECT_EQ(LockMemory(handle), nullptr);
    EXPECT_EQ(UnlockMemory(handle), kInvalidHandle);
    EXPECT_EQ(FreeMemory(handle), kInvalidHandle);
    EXPECT_EQ(ReallocateMemory(handle, 4), kInvalidHandle);
    EXPECT_EQ(MemorySize(handle), 0u);
  }
  EXPECT_EQ(BlockOfAddress(address), 0u);
  EXPECT_EQ(BlockOfAddress(nullptr), 0u);
  // A note handle is no memory handle.
  const NoteHandle note = NewNote(NewDatabase());
  // A note handle passed to FreeMemory is refused as kInvalidHandle.
  EXPECT_EQ(FreeMemory(note), kInvalidHandle);
}

// The value handle from FindItem belongs to the note. Freeing or resizing it is refused with
// kBadArgument, it is not counted as a caller block, and it is gone once the note closes.
TEST_F(MemoryTest, AnItemValueBelongsToItsNote) {
  const NoteHandle note = NewNote(NewDatabase());
  ASSERT_EQ(WriteTextItem(note, "Subject", "hello"), kOk);
  ItemInfo info;
  ASSERT_EQ(FindItem(note, "Subject", info), kOk);
  EXPECT_EQ(FreeMemory(info.value), kBadArgument);
  EXPECT_EQ(ReallocateMemory(info.value, 1), kBadArgument);
  EXPECT_EQ(CallerBlockCount(), 0u);
  ASSERT_EQ(CloseNote(note), kOk);
  EXPECT_EQ(LockMemory(info.value), nullptr);  // gone with its note
}

// Only blocks the caller allocated and has not freed are counted: 2, then 1 after one free.
TEST_F(MemoryTest, CallerBlockCountShowsWhatIsNotFreed) {
  MemHandle first = 0, second = 0;
  ASSERT_EQ(AllocateMemory(1, first), kOk);
  ASSERT_EQ(AllocateMemory(1, second), kOk);
  EXPECT_EQ(CallerBlockCount(), 2u);
  ASSERT_EQ(FreeMemory(first), kOk);
  EXPECT_EQ(CallerBlockCount(), 1u);
}

}  // namespace
}  // namespace platform::testing

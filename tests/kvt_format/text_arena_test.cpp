#include "kvt_format/text_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kvt_format/values.h"

namespace kvt {
namespace {

TEST(TextArenaTest, TextsOfEverySizeKeepTheirBytesAcrossBlocks) {
  // A first block of 64 bytes: most texts below start further blocks, one is larger than any
  // block so far.
  TextArena arena(64);
  const ArenaAllocator<char> allocator(&arena);
  std::vector<ValueText> texts;
  std::vector<std::string> expected;
  for (std::size_t length : {20u, 30u, 40u, 17u, 1000u, 16u, 300u, 5000u, 25u}) {
    const std::string text(length, static_cast<char>('a' + texts.size()));
    texts.emplace_back(text, allocator);
    expected.push_back(text);
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(std::string_view(texts[i]), expected[i]) << i;
    EXPECT_EQ(texts[i].get_allocator(), allocator);
  }
}

TEST(TextArenaTest, KeepsTheAlignmentAskedFor) {
  TextArena arena(256);
  ASSERT_NE(arena.Allocate(3, 1), nullptr);
  for (std::size_t alignment : {2u, 4u, 8u, 16u}) {
    const auto address = reinterpret_cast<std::uintptr_t>(arena.Allocate(5, alignment));
    EXPECT_EQ(address % alignment, 0u) << alignment;
  }
}

TEST(TextArenaTest, ACopyLivesOnTheHeapAndAMoveStaysInTheArena) {
  TextArena arena(256);
  const ArenaAllocator<char> allocator(&arena);
  PersonValue person{
      ValueText("Anna Berg/Sales/Acme, a name past the short-string room", allocator)};
  person.calendarPath.emplace("/users/anna-berg/calendar", allocator);

  const PersonValue copy = person;
  EXPECT_EQ(copy, person);
  EXPECT_EQ(copy.name.get_allocator().arena(), nullptr);
  EXPECT_EQ(copy.calendarPath->get_allocator().arena(), nullptr);

  const PersonValue moved = std::move(person);
  EXPECT_EQ(moved.name.get_allocator().arena(), &arena);
  EXPECT_EQ(moved, copy);

  // Assigning into a heap text copies the bytes to the heap: the target keeps its allocator.
  ValueText onHeap;
  onHeap = moved.name;
  EXPECT_EQ(onHeap.get_allocator().arena(), nullptr);
  EXPECT_EQ(onHeap, copy.name);
}

TEST(TextArenaTest, SwappedTextsTakeTheirAllocatorsWithThem) {
  TextArena arena(256);
  ValueText inArena("a text in the arena, past the short-string room",
                    ArenaAllocator<char>(&arena));
  ValueText onHeap("a text on the heap, also past the short-string room");
  std::swap(inArena, onHeap);
  EXPECT_EQ(inArena, "a text on the heap, also past the short-string room");
  EXPECT_EQ(inArena.get_allocator().arena(), nullptr);
  EXPECT_EQ(onHeap, "a text in the arena, past the short-string room");
  EXPECT_EQ(onHeap.get_allocator().arena(), &arena);
  // Both are released by the allocator they came from (a sanitizer build checks the heap one).
}

}  // namespace
}  // namespace kvt

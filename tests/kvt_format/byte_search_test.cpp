// The eight-byte searches against a plain byte-by-byte reading, with the match before, inside
// and after the first whole word and in the short tail.

#include "kvt_format/byte_search.h"

#include <gtest/gtest.h>

#include <string>

namespace kvt {
namespace {

std::size_t PlainFindEither(std::string_view text, std::size_t from, char a, char b) {
  for (; from < text.size(); ++from) {
    if (text[from] == a || text[from] == b) return from;
  }
  return text.size();
}

TEST(ByteSearchTest, FindEitherAgreesWithAByteByByteSearch) {
  for (std::size_t size = 0; size <= 40; ++size) {
    for (std::size_t at = 0; at <= size; ++at) {
      // High bytes next to the match must not be taken for it.
      std::string text(size, '\xff');
      if (at < size) text[at] = '\n';
      for (std::size_t from = 0; from <= size; ++from) {
        EXPECT_EQ(FindEither(text, from, '\r', '\n'), PlainFindEither(text, from, '\r', '\n'))
            << "size " << size << ", match at " << at << ", from " << from;
      }
    }
  }
}

TEST(ByteSearchTest, ByteStopsFindsEveryStopInOrder) {
  for (std::size_t size = 0; size <= 40; ++size) {
    for (std::size_t step = 1; step <= 5; ++step) {
      // Stops every step bytes from the first, the bytes between them high.
      std::string text(size, '\xff');
      for (std::size_t at = 0; at < size; at += step) text[at] = at % 2 == 0 ? '|' : '\x1b';
      ByteStops stops(text, '\x1b', '|');
      for (std::size_t from = 0; from <= size; ++from) {
        EXPECT_EQ(stops.NextFrom(from), PlainFindEither(text, from, '\x1b', '|'))
            << "size " << size << ", step " << step << ", from " << from;
      }
    }
  }
}

TEST(ByteSearchTest, FindEitherFindsTheFirstOfTwoMatchesInOneWord) {
  EXPECT_EQ(FindEither("ab|c\x1b" "def", 0, '\x1b', '|'), 2u);
  EXPECT_EQ(FindEither("abc\x1b|def", 0, '\x1b', '|'), 3u);
  EXPECT_EQ(FindEither(std::string_view("\x01\x01\x00\x01|", 5), 0, '\x00', '|'), 2u);
}

TEST(ByteSearchTest, HasHighByteSeesAHighByteAnywhere) {
  for (std::size_t size = 1; size <= 20; ++size) {
    for (std::size_t at = 0; at < size; ++at) {
      std::string text(size, 'x');
      EXPECT_FALSE(HasHighByte(text));
      text[at] = '\x80';
      EXPECT_TRUE(HasHighByte(text)) << "size " << size << ", at " << at;
    }
  }
  EXPECT_FALSE(HasHighByte(""));
}

}  // namespace
}  // namespace kvt

// Identifier text: 16 bytes as 32 upper-case hexadecimal digits, words 1, 0, 3, 2.

#include <gtest/gtest.h>

#include "host_access/identifier_text.h"

namespace kvt {
namespace {

TEST(IdentifierTextTest, WordsAreWrittenSecondFirstFourthThird) {
  EXPECT_EQ(FormatIdentifierText({1, 2, 3, 4}), "00000002000000010000000400000003");
  EXPECT_EQ(FormatIdentifierText({0xDEADBEEF, 0xA, 0, 0xFFFFFFFF}),
            "0000000ADEADBEEFFFFFFFFF00000000");
}

TEST(IdentifierTextTest, ReadingTakesEitherCaseAndLeavesMissingWordsZero) {
  struct Case {
    const char* text;
    IdentifierWords words;
  };
  for (const Case& c : {
           Case{"00000002000000010000000400000003", {1, 2, 3, 4}},
           Case{"0000000adeadbeefffffffff00000000", {0xDEADBEEF, 0xA, 0, 0xFFFFFFFF}},
           Case{"", {0, 0, 0, 0}},
           Case{"12", {0, 0x12, 0, 0}},
           Case{"0000000200000001", {1, 2, 0, 0}},
           Case{"00000002000000010000000400000003FF", {1, 2, 3, 4}},
           Case{"0000000200000001-00000004", {1, 2, 0, 0}},
       }) {
    EXPECT_EQ(ParseIdentifierText(c.text), c.words) << c.text;
  }
}

TEST(IdentifierTextTest, TwoTimestampsArePrintedHighWordFirst) {
  const platform::Timestamp created{0x002EB6FC, 0x00258EC0};
  const platform::Timestamp firstStart{0x00317040, 0x00258ECE};
  const IdentifierWords words = IdentifierFromTimestamps(created, firstStart);
  EXPECT_EQ(FormatIdentifierText(words), "00258EC0002EB6FC00258ECE00317040");
  EXPECT_EQ(ParseIdentifierText(FormatIdentifierText(words)), words);
}

}  // namespace
}  // namespace kvt

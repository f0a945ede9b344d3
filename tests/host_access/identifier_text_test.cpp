// Identifier text: 16 bytes as 32 upper-case hexadecimal digits, words 1, 0, 3, 2.

#include <gtest/gtest.h>

#include "host_access/identifier_text.h"

namespace kvt {
namespace {

TEST(IdentifierTextTest, WordsAreWrittenSecondFirstFourthThird) {
  // Words are written in the order 1, 0, 3, 2, each as eight digits: {1, 2, 3, 4} gives 00000002,
  // 00000001, 00000004, 00000003.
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
    // Groups fill the words 1, 0, 3, 2 in turn. A short text leaves the rest zero, so "12" sets
    // only word 1 to 0x12. Reading stops at a non-digit such as '-', and characters after the
    // fourth group are ignored.
    EXPECT_EQ(ParseIdentifierText(c.text), c.words) << c.text;
  }
}

// Each group is read as "%08X" reads it: blanks before its digits are passed over.
TEST(IdentifierTextTest, GroupsSkipTheBlanksBeforeThem) {
  struct Case {
    const char* text;
    IdentifierWords words;
  };
  for (const Case& c : {
           Case{" 00000002000000010000000400000003", {1, 2, 3, 4}},
           Case{"\t\n00000002 00000001  00000004\r00000003", {1, 2, 3, 4}},
           Case{"2 1 4 3", {1, 2, 3, 4}},
           Case{"   ", {0, 0, 0, 0}},
           Case{"00000002 - 00000001", {0, 2, 0, 0}},
       }) {
    // Blanks before a group are skipped and a group may be shorter than eight digits. In "00000002
    // - 00000001" the second group meets '-' and stops reading.
    EXPECT_EQ(ParseIdentifierText(c.text), c.words) << c.text;
  }
}

TEST(IdentifierTextTest, HexGroupsTellHowManyWereRead) {
  struct Case {
    const char* text;
    std::size_t read;
    std::array<uint32_t, 2> groups;
  };
  for (const Case& c : {
           Case{"00258ED000342F60", 2, {0x00258ED0, 0x00342F60}},
           Case{"  258ed0 342f60 and more", 2, {0x258ED0, 0x342F60}},
           Case{"00258ED0", 1, {0x00258ED0, 7}},
           Case{"Budget review", 1, {0xB, 7}},
           Case{"review", 0, {7, 7}},
           Case{"", 0, {7, 7}},
       }) {
    std::array<uint32_t, 2> groups{7, 7};
    // ReadHexGroups returns how many groups it read and leaves the rest at 7. "Budget review"
    // reads only "B" as 0xB, then stops at the 'u'.
    EXPECT_EQ(ReadHexGroups(c.text, groups), c.read) << c.text;
    EXPECT_EQ(groups, c.groups) << c.text;
  }
}

TEST(IdentifierTextTest, TwoTimestampsArePrintedHighWordFirst) {
  const platform::Timestamp created{0x002EB6FC, 0x00258EC0};
  const platform::Timestamp firstStart{0x00317040, 0x00258ECE};
  // The words are the timestamps' members in brace order. Printing swaps each pair, so each
  // timestamp's second member comes first in the text, and parsing the text back gives the same
  // words.
  const IdentifierWords words = IdentifierFromTimestamps(created, firstStart);
  EXPECT_EQ(FormatIdentifierText(words), "00258EC0002EB6FC00258ECE00317040");
  EXPECT_EQ(ParseIdentifierText(FormatIdentifierText(words)), words);
}

}  // namespace
}  // namespace kvt

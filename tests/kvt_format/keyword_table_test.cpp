/*
 * Tests the keyword table. It checks each row's name, flag bits and value kind, the rules every
 * row keeps, and which value kinds can be stored in a field. KeywordInfo, KeywordKind and
 * KeywordByName are checked against each other.
 */
#include "kvt_format/keyword_table.h"

#include <gtest/gtest.h>

namespace kvt {
namespace {

// Flags are compared as whole numbers, so any change to a row's bits fails here. Keyword 6 is an
// unnamed row with no flags and kind Empty.
TEST(KeywordTable, RowsCarryTheirFlagsAndKinds) {
  struct Row {
    int32_t keyword;
    std::string_view name;
    uint32_t flags;
    ValueKind kind;
  };
  const Row rows[] = {
      {0, "KVT_BODYBEGIN", 8, ValueKind::Stamp},
      {3, "KVT_SENDER", 3, ValueKind::Person},
      {6, "", 0, ValueKind::Empty},
      {7, "KVT_CONTINUATION", 11, ValueKind::Text},
      {30, "KVT_EVENTREPEATDATES", 6, ValueKind::Stamp},
      {40, "KVT_MSGSTAGE", 4, ValueKind::Short},  // an item field despite its name
      {43, "KVT_MSGNONDELIVERYCODE", 0, ValueKind::Long},
      {50, "KVT_CODEPAGE", 8, ValueKind::CodePage},
      {51, "KVT_EVENTUNID", 4, ValueKind::UnidList},
      {52, "KVT_APPTUNID", 7, ValueKind::Text},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(KeywordInfo(row.keyword).name, row.name) << row.keyword;
    EXPECT_EQ(KeywordInfo(row.keyword).flags, row.flags) << row.keyword;
    EXPECT_EQ(KeywordKind(row.keyword), row.kind) << row.keyword;
  }
}

// Over every keyword below kKeywordCount, a length-prefixed keyword is also splittable, an unnamed
// row is bare, and each name maps back to its own number. Exactly 41 rows are named. The numbers
// -1 and 53, the empty name and unknown names give no keyword.
TEST(KeywordTable, HoldsItsInvariants) {
  int named = 0;
  for (int32_t keyword = 0; keyword < kKeywordCount; ++keyword) {
    const auto& entry = KeywordInfo(keyword);
    EXPECT_TRUE(!HasFlag(keyword, kLengthPrefixed) || HasFlag(keyword, kSplittable)) << keyword;
    if (entry.name.empty()) {
      EXPECT_EQ(entry.flags, 0u) << keyword;
      EXPECT_EQ(entry.kind, ValueKind::Empty) << keyword;
      continue;
    }
    ++named;
    EXPECT_EQ(KeywordByName(entry.name), keyword);
  }
  EXPECT_EQ(named, 41);
  EXPECT_FALSE(IsKeyword(-1));
  EXPECT_FALSE(IsKeyword(53));
  EXPECT_FALSE(KeywordByName(""));
  EXPECT_FALSE(KeywordByName("KVT_NONE"));
}

// Stamp, HeaderNumber, CodePage and a kind cast from 9 cannot be stored; the listed kinds can.
TEST(KeywordTable, OnlyKindsWithARecordCanBeStored) {
  for (auto kind : {ValueKind::Stamp, ValueKind::HeaderNumber, ValueKind::CodePage,
                    static_cast<ValueKind>(9)}) {
    EXPECT_FALSE(IsStorableKind(kind));
  }
  for (auto kind : {ValueKind::Empty, ValueKind::Byte, ValueKind::Text, ValueKind::Person,
                    ValueKind::UnidList}) {
    EXPECT_TRUE(IsStorableKind(kind));
  }
}

}  // namespace
}  // namespace kvt

// Write, read and write again: a text that the writer made reads back into the same message and
// is written again byte for byte, over a generated set of messages.

#include <gtest/gtest.h>

#include <set>

#include "kvt_format/generated_messages.h"
#include "kvt_format/kvt_reader.h"
#include "kvt_format/kvt_writer.h"
#include "platform/velto_api.h"

namespace kvt {
namespace {

using testing::FirstDifference;
using testing::MessageGenerator;

constexpr uint32_t kSeeds = 150;

// In code page 932 the writer also keeps double-byte characters whole across continuation
// lines.
class WriteReadWrite : public testing::GeneratedMessageTest {};

TEST_P(WriteReadWrite, GivesTheSameMessageAndTheSameBytes) {
  MessagePtr original = Generated();
  auto text = KvtComposeKvt(*original);
  ASSERT_TRUE(text);

  Failure failure;
  MessagePtr read = KvtDecomposeKvt(*text, &failure);
  ASSERT_TRUE(read) << "line " << failure.line << ": " << failure.reason << "\n" << *text;
  EXPECT_EQ(FirstDifference(*original, *read), "") << *text;

  auto again = KvtComposeKvt(*read);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *text);
  ReleaseDecomposedMessage(read);
}

INSTANTIATE_TEST_SUITE_P(Generated, WriteReadWrite,
                         ::testing::Combine(::testing::Values(1252u, 932u),
                                            ::testing::Range(0u, kSeeds)),
                         testing::GeneratedRowName());

// The set holds what it is meant to: every keyword a reader takes, inside and outside items,
// every item type, several items, continuation lines and escaped bars.
TEST(GeneratedMessages, CoverTheFormat) {
  platform::ResetPlatform();
  std::set<std::pair<bool, int32_t>> keywords;  // (in item, keyword)
  std::set<int32_t> itemTypes;
  bool severalItems = false, continuation = false, escapedBar = false;
  for (uint32_t seed = 0; seed < kSeeds; ++seed) {
    MessageGenerator generator(seed);
    MessagePtr message = generator.Message();
    for (const auto& field : message->fields) keywords.insert({false, field.keyword});
    for (const auto& item : message->items) {
      itemTypes.insert(item->itemType);
      for (const auto& field : item->fields) keywords.insert({true, field.keyword});
    }
    severalItems = severalItems || message->items.size() > 1;
    auto text = KvtComposeKvt(*message);
    ASSERT_TRUE(text);
    continuation = continuation || text->find("\r\n7:") != std::string::npos;
    escapedBar = escapedBar || text->find("\x1b|") != std::string::npos;
  }
  for (int32_t keyword = 0; keyword < kKeywordCount; ++keyword) {
    for (bool inItem : {false, true}) {
      if (MessageGenerator::ReadableField(keyword, inItem)) {
        EXPECT_TRUE(keywords.count({inItem, keyword})) << keyword << (inItem ? " in item" : "");
      }
    }
  }
  EXPECT_EQ(itemTypes, (std::set<int32_t>{1, 2, 3}));
  EXPECT_TRUE(severalItems);
  EXPECT_TRUE(continuation);
  EXPECT_TRUE(escapedBar);
}

}  // namespace
}  // namespace kvt

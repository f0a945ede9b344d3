// Translation between the native code page and UTF-8.

#include "platform/support_library.h"
#include "support/platform_fixture.h"

namespace platform::testing {
namespace {

using TranslationTest = PlatformTest;

struct TranslationCase {
  uint32_t codePage;
  std::string native;
  std::string utf8;
};

TEST_F(TranslationTest, CharactersOutsideAsciiGoBothWays) {
  const TranslationCase cases[] = {
      {1252, "caf\xE9 \x80 Stra\xDF" "e", "caf\xC3\xA9 \xE2\x82\xAC Stra\xC3\x9F" "e"},
      {850, "caf\x82 Stra\xE1" "e", "caf\xC3\xA9 Stra\xC3\x9F" "e"},
      {932, "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},
  };
  for (const auto& c : cases) {
    SetNativeCodePage(c.codePage);
    std::string out;
    EXPECT_EQ(TranslateText(kNativeToPlatform, c.native, out, 100), c.utf8.size());
    EXPECT_EQ(out, c.utf8);
    EXPECT_EQ(TranslateText(kPlatformToNative, c.utf8, out, 100), c.native.size());
    EXPECT_EQ(out, c.native);
  }
}

TEST_F(TranslationTest, TheTargetNeverOverflowsAndNoCharacterIsSplit) {
  std::string out;
  EXPECT_EQ(TranslateText(kNativeToPlatform, "ab\xE9", out, 4), 2);  // "é" needs 2 more bytes
  EXPECT_EQ(out, "ab");
  EXPECT_EQ(TranslateText(kNativeToPlatform, "ab\xE9", out, 5), 4);
  EXPECT_EQ(TranslateText(kNativeToPlatform, "abc", out, 0), 0);
  EXPECT_EQ(out, "");
  SetNativeCodePage(932);
  EXPECT_EQ(TranslateText(kPlatformToNative, "a\xE6\x97\xA5", out, 3), 1);  // lead byte kept whole
  EXPECT_EQ(out, "a");
}

TEST_F(TranslationTest, TextEndsAtItsNul) {
  std::string out;
  EXPECT_EQ(TranslateText(kNativeToPlatform, std::string_view("ab\0cd", 5), out, 10), 2);
  EXPECT_EQ(out, "ab");
}

TEST_F(TranslationTest, WhatTheTargetCannotHoldBecomesAQuestionMark) {
  std::string out;
  TranslateText(kPlatformToNative, "a\xE6\x97\xA5" "b", out, 10);  // no CJK in 1252
  EXPECT_EQ(out, "a?b");
  TranslateText(kPlatformToNative, "a\xFF" "b", out, 10);  // not UTF-8
  EXPECT_EQ(out, "a?b");
}

TEST_F(TranslationTest, LeadBytesFollowTheNativeCodePage) {
  EXPECT_FALSE(IsNativeLeadByte(0x93));
  SetNativeCodePage(932);
  EXPECT_TRUE(IsNativeLeadByte(0x93));
  EXPECT_FALSE(IsNativeLeadByte('a'));
}

}  // namespace
}  // namespace platform::testing

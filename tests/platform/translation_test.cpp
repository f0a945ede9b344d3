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

struct UntranslatableCase {
  uint32_t codePage;
  uint16_t mode;
  std::string source;
  std::string display;  // what a person is shown
};

// Nothing is substituted in a translation; only the display form shows "?", one for each byte
// that starts no character, and loses no character beside it.
TEST_F(TranslationTest, WhatTheTargetCannotHoldFailsTheTranslation) {
  const UntranslatableCase cases[] = {
      {1252, kPlatformToNative, "a\xE6\x97\xA5" "b", "a?b"},  // no CJK in 1252
      {1251, kPlatformToNative, "a\xE6\x97\xA5" "b", "a?b"},
      {850, kPlatformToNative, "a\xE6\x97\xA5" "b", "a?b"},
      {1252, kPlatformToNative, "a\xFF" "b", "a?b"},            // not UTF-8
      {1252, kPlatformToNative, "a\xE6 b", "a? b"},            // a cut sequence
      {1252, kNativeToPlatform, "a\x81 b", "a? b"},            // undefined in 1252
      {1252, kNativeToPlatform, "\x8D\x8F\x90\x9D", "????"},
      {65001, kNativeToPlatform, "a\xE6 b", "a? b"},
      {65001, kNativeToPlatform, "a\xC0\xA0" "b", "a??b"},     // overlong
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    SetNativeCodePage(c.codePage);
    std::string out = "previous";
    EXPECT_EQ(TranslateText(c.mode, c.source, out, 100), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(TranslateTextForDisplay(c.mode, c.source), c.display);
  }
}

TEST_F(TranslationTest, LeadBytesFollowTheNativeCodePage) {
  EXPECT_FALSE(IsNativeLeadByte(0x93));
  SetNativeCodePage(932);
  EXPECT_TRUE(IsNativeLeadByte(0x93));
  EXPECT_FALSE(IsNativeLeadByte('a'));
}

}  // namespace
}  // namespace platform::testing

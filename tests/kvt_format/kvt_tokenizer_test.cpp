/*
 * Tests of KvtTokenizer, which cuts a text into tokens at any byte from a given delimiter set; an
 * ESC byte keeps the byte after it from acting as a delimiter, and both bytes stay in the token.
 * Next yields a token and reports the delimiter that ended it, Rest shows what remains without
 * consuming it, and Start loads a new text. Each tokenizer keeps its own cursor, so scans can be
 * nested.
 */
#include "kvt_format/kvt_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvt {
namespace {

// Every token of text with the delimiter found after it (0 for the last).
std::vector<std::pair<std::string, char>> Tokens(std::string_view text,
                                                 std::string_view delimiters) {
  std::vector<std::pair<std::string, char>> tokens;
  KvtTokenizer tokenizer(text);
  // Seeded with 'x' so that a Next which never wrote the delimiter would stand out against the
  // expected lists; the last token reports 0.
  char found = 'x';
  while (auto token = tokenizer.Next(delimiters, &found)) tokens.emplace_back(*token, found);
  return tokens;
}

using TokenList = std::vector<std::pair<std::string, char>>;

TEST(KvtTokenizer, SplitsAtTheDelimitersThatAreNotEscaped) {
  struct Case {
    std::string text;
    TokenList tokens;
  };
  // CR and LF are separate delimiters, so a CRLF line end yields an empty token between them.
  const Case cases[] = {
      {"24:74:abc", {{"24", ':'}, {"74", ':'}, {"abc", 0}}},
      {"a|b\r\nc", {{"a", '|'}, {"b", '\r'}, {"", '\n'}, {"c", 0}}},
      {"Lee\x1b|Ann|2", {{"Lee\x1b|Ann", '|'}, {"2", 0}}},
      {"a\x1b\x1b|b", {{"a\x1b\x1b", '|'}, {"b", 0}}},  // an escaped ESC escapes nothing more
      {"a|", {{"a", '|'}, {"", 0}}},                    // a trailing delimiter ends an empty token
      {"ab\x1b", {{"ab\x1b", 0}}},                      // a last ESC escapes nothing
      {"", {{"", 0}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Tokens(c.text, ":|\r\n"), c.tokens) << c.text;
  }
}

TEST(KvtTokenizer, GivesNothingOnceTheTextIsUsedUp) {
  // A default tokenizer holds no text and yields nothing, whereas an empty text still yields one
  // empty token.
  KvtTokenizer never;
  EXPECT_FALSE(never.Next("|"));
  KvtTokenizer tokenizer("a:b");
  EXPECT_EQ(tokenizer.Next(":"), "a");
  EXPECT_EQ(tokenizer.Rest(), "b");
  EXPECT_EQ(tokenizer.Rest(), "b");  // without moving
  EXPECT_EQ(tokenizer.Next(":"), "b");
  EXPECT_FALSE(tokenizer.Rest());
  EXPECT_FALSE(tokenizer.Next(":"));
  tokenizer.Start("c");
  EXPECT_EQ(tokenizer.Next(":"), "c");
}

TEST(KvtTokenizer, EachScanKeepsItsOwnCursor) {
  KvtTokenizer outer("1|2|3");
  EXPECT_EQ(outer.Next("|"), "1");
  KvtTokenizer inner("x|y");
  EXPECT_EQ(inner.Next("|"), "x");
  EXPECT_EQ(outer.Next("|"), "2");
  EXPECT_EQ(inner.Next("|"), "y");
  EXPECT_EQ(outer.Next("|"), "3");
  EXPECT_EQ(outer.Position(), 5u);
}

}  // namespace
}  // namespace kvt

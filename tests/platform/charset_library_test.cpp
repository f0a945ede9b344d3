/*
 * Tests the charset library's handling of code pages. It loads code-page tables by number and
 * opens converters from tables, or by number for the intermediate set only. It converts in two
 * stages through that set, or in one call with ConvertCodePage. It also covers refusing text the
 * target cannot hold or that ends mid-character, and telling the lead bytes of multi-byte code
 * pages.
 */
#include "platform/charset_library.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// OpenConverter fills these, and an empty optional means no converter.
struct Converters {
  std::optional<CharsetConverter> from;
  std::optional<CharsetConverter> intermediate;
  std::optional<CharsetConverter> to;
};

// The two stages of a conversion, as the model runs them.
int ConvertInTwoStages(uint32_t to, uint32_t from, std::string_view text, std::string& result) {
  ConvertOptions options;
  // The options are set up by a call that is told their size.
  PrepareConvertOptions(options, sizeof options);
  Converters c;
  CodePageTable fromTable, toTable;
  EXPECT_EQ(LoadCodePage(fromTable, from), kCharsetOk);
  EXPECT_EQ(LoadCodePage(toTable, to), kCharsetOk);
  EXPECT_EQ(OpenConverter(c.from, ConvertContext(), options, fromTable), kCharsetOk);
  EXPECT_EQ(OpenConverter(c.to, ConvertContext(), options, toTable), kCharsetOk);
  EXPECT_EQ(OpenConverter(c.intermediate, ConvertContext(), options, kIntermediateCharset),
            kCharsetOk);
  std::string between;
  // The first stage converts into the intermediate set, and a nonzero status returns before the
  // second stage runs. ConvertText takes the target converter first, then the source, the output
  // and the input.
  if (int status = ConvertText(*c.intermediate, *c.from, between, text)) return status;
  return ConvertText(*c.to, *c.intermediate, result, between);
}

TEST(CharsetLibrary, KnowsTheCodePagesByNumber) {
  for (uint32_t codePage : {437u, 850u, 852u, 866u, 874u, 932u, 936u, 949u, 950u, 1250u, 1251u,
                            1252u, 1253u, 1254u, 1255u, 1256u, 1257u, 1258u}) {
    CodePageTable table;
    // Each listed page loads with its own number in the table and carries plain text through both
    // stages unchanged.
    EXPECT_EQ(LoadCodePage(table, codePage), kCharsetOk) << codePage;
    EXPECT_EQ(table.codePage, codePage);
    // Every one converts through the intermediate set.
    std::string out;
    EXPECT_EQ(ConvertInTwoStages(codePage, codePage, "Plain text 12", out), kCharsetOk) << codePage;
    EXPECT_EQ(out, "Plain text 12") << codePage;
  }
  CodePageTable table;
  EXPECT_EQ(LoadCodePage(table, 1234), kUnknownCodePage);
  EXPECT_EQ(LoadCodePage(table, 0), kUnknownCodePage);
  // The intermediate set is opened by its number, not loaded as a table.
  EXPECT_EQ(LoadCodePage(table, kIntermediateCharset), kUnknownCodePage);
  std::optional<CharsetConverter> handle;
  // An ordinary code page cannot be opened by number, so the handle stays empty.
  EXPECT_EQ(OpenConverter(handle, 0, ConvertOptions{}, 850u), kUnknownCodePage);
  EXPECT_FALSE(handle);
  EXPECT_EQ(OpenConverter(handle, 0, ConvertOptions{}, kIntermediateCharset), kCharsetOk);
  EXPECT_TRUE(handle);
  // Closing the converter empties the optional.
  CloseConverter(handle);
  EXPECT_FALSE(handle);
}

TEST(CharsetLibrary, ConvertsLettersBetweenCodePages) {
  std::string out;
  ASSERT_EQ(ConvertInTwoStages(850, 1252, "Ren\xE9 M\xFCller", out), kCharsetOk);
  EXPECT_EQ(out, "Ren\x82 M\x81ller");
  // out is both input and output. The first stage copies it into between before result is written,
  // and the round trip gives back the earlier text.
  ASSERT_EQ(ConvertInTwoStages(1252, 850, out, out), kCharsetOk);
  EXPECT_EQ(out, "Ren\xE9 M\xFCller");
  // Japanese in code page 932 and back through UTF-8.
  ASSERT_EQ(ConvertCodePage(65001, 932, out, "\x93\xFA\x96\x7B"), kCharsetOk);
  EXPECT_EQ(out, "\xE6\x97\xA5\xE6\x9C\xAC");
  ASSERT_EQ(ConvertCodePage(932, 65001, out, out), kCharsetOk);
  EXPECT_EQ(out, "\x93\xFA\x96\x7B");
}

TEST(CharsetLibrary, RefusesWhatTheTargetCannotHoldInsteadOfSubstituting) {
  std::string out = "untouched";
  // The euro sign has no place in code page 850, Cyrillic none in 1252.
  EXPECT_EQ(ConvertInTwoStages(850, 1252, "5 \x80", out), kUnconvertibleText);
  EXPECT_EQ(ConvertCodePage(1252, 1251, out, "\xC0"), kUnconvertibleText);
  // Neither refused conversion wrote to out.
  EXPECT_EQ(out, "untouched");
  // A lead byte without its second byte is an incomplete character.
  EXPECT_EQ(ConvertCodePage(65001, 932, out, "ab\x93"), kIncompleteText);
  // 9999 is the source page here, and it is unknown.
  EXPECT_EQ(ConvertCodePage(65001, 9999, out, "ab"), kUnknownCodePage);
}

TEST(CharsetLibrary, LeadBytesBelongToTheMultiByteCodePagesOnly) {
  struct Case {
    uint32_t codePage;
    unsigned char byte;
    bool lead;
  };
  const Case cases[] = {
      {932, 0x81, true},   {932, 0x9F, true},  {932, 0xA5, false},   {932, 0xE0, true},
      {932, 0xFD, false},  {932, 0x41, false}, {936, 0x80, false},   {936, 0x81, true},
      {936, 0xFE, true},   {949, 0xB0, true},  {950, 0xA4, true},    {950, 0xFF, false},
      {1252, 0x81, false}, {850, 0xE0, false}, {65001, 0xE6, false},
  };
  // Among these cases only 932, 936, 949 and 950 have lead bytes, and not every high byte of those
  // pages is one.
  for (const auto& c : cases) {
    EXPECT_EQ(IsLeadByte(c.codePage, c.byte), c.lead) << c.codePage << " " << int{c.byte};
  }
}

}  // namespace
}  // namespace platform

#include "kvt_format/code_page.h"

#include <gtest/gtest.h>

#include "kvt_format/kvt_reader.h"
#include "kvt_format/kvt_text.h"

namespace kvt {
namespace {

using testing::KvtText;
using testing::LengthLine;
using testing::ModelTest;

class CodePageTest : public ModelTest {};

bool AnyHandleOpen(const DecomposedMessage& message) {
  return message.nativeCharset || message.intermediateCharset || message.messageCharset;
}

// A message as the reader starts it on a system with the given native code page.
DecomposedMessage ReadingMessage(uint32_t native) {
  DecomposedMessage message;
  message.nativeCodePage = native;
  return message;
}

// The subject of a text in the given code page.
std::optional<std::string> SubjectRead(std::optional<std::string_view> codePageLine,
                                       std::string_view subject, MessagePtr* kept = nullptr) {
  std::string text = KvtText({testing::kBodyBeginLine});
  if (codePageLine) text += KvtText({*codePageLine});
  text += KvtText({LengthLine(KVT_SUBJECT, subject), "2::1", "1::"});
  Failure failure;
  MessagePtr message = KvtDecomposeKvt(text, &failure);
  if (!message) return std::nullopt;
  std::string value(std::get<ValueText>(message->fields.at(0).value));
  if (kept) *kept = std::move(message);
  return value;
}

TEST_F(CodePageTest, SettingCodePagesOpensAndClosesTheHandles) {
  DecomposedMessage message = ReadingMessage(850);
  ASSERT_TRUE(SetMessageCodePage(message, 1252));
  EXPECT_EQ(message.codePage, 1252u);
  EXPECT_TRUE(message.nativeCharset && message.intermediateCharset && message.messageCharset);
  EXPECT_EQ(message.messageCharset->codePage, 1252u);
  // The same code page again changes nothing.
  ASSERT_TRUE(SetMessageCodePage(message, 1252));
  EXPECT_TRUE(message.messageCharset);
  // Back to the native code page: nothing left to convert.
  ASSERT_TRUE(SetMessageCodePage(message, 850));
  EXPECT_EQ(message.codePage, 850u);
  EXPECT_FALSE(message.messageCharset);
  EXPECT_TRUE(message.nativeCharset && message.intermediateCharset);
  // 0 closes the rest and leaves the code page.
  ASSERT_TRUE(SetMessageCodePage(message, 0));
  EXPECT_FALSE(AnyHandleOpen(message));
  EXPECT_EQ(message.codePage, 850u);
}

TEST_F(CodePageTest, AnUnknownCodePageFailsAndLeavesTheCodePage) {
  DecomposedMessage message = ReadingMessage(1252);
  message.codePage = 1252;
  EXPECT_FALSE(SetMessageCodePage(message, 4711));
  EXPECT_EQ(message.codePage, 1252u);
  EXPECT_FALSE(message.messageCharset);
  // A native code page the library does not know leaves no half-open pair behind.
  DecomposedMessage unknownNative = ReadingMessage(4711);
  EXPECT_FALSE(SetMessageCodePage(unknownNative, 1252));
  EXPECT_FALSE(AnyHandleOpen(unknownNative));
}

TEST_F(CodePageTest, ConversionStripsEscapesAndConvertsInTwoStages) {
  DecomposedMessage message = ReadingMessage(850);
  ASSERT_TRUE(SetMessageCodePage(message, 1252));
  ValueText out;
  ASSERT_TRUE(ConvertFromMessage(message, "Ren\xE9\x1b|M\xFC", out));
  EXPECT_EQ(out, "Ren\x82|M\x81");
  // The euro sign has no place in code page 850: the text fails instead of being changed.
  EXPECT_FALSE(ConvertFromMessage(message, "5 \x80", out));
  ASSERT_TRUE(SetMessageCodePage(message, 850));
  ASSERT_TRUE(ConvertFromMessage(message, "Ren\x82\x1b", out));
  EXPECT_EQ(out, "Ren\x82");
}

TEST_F(CodePageTest, ReaderOnA1252SystemOpensNothing) {
  MessagePtr message;
  EXPECT_EQ(SubjectRead(std::nullopt, "Caf\xE9\x1b!", &message), "Caf\xE9!");
  EXPECT_FALSE(AnyHandleOpen(*message));
  // Texts declared as code page 850 are taken as 1252, as older writers meant them.
  EXPECT_EQ(SubjectRead("50::850", "Caf\x82", &message), "Caf\x82");
  EXPECT_EQ(message->codePage, 1252u);
  EXPECT_FALSE(AnyHandleOpen(*message));
  // Other code pages are converted.
  EXPECT_EQ(SubjectRead("50::1250", "\x8A", &message), "\x8A");  // S with caron is the same byte
  EXPECT_FALSE(SubjectRead("50::1251", "\xC0"));                 // Cyrillic has no 1252 place
}

TEST_F(CodePageTest, ReaderOnAn850SystemConvertsFrom1252UntilTold) {
  platform::SetNativeCodePage(850);
  MessagePtr message;
  EXPECT_EQ(SubjectRead(std::nullopt, "Caf\xE9", &message), "Caf\x82");
  EXPECT_TRUE(message->nativeCharset && message->intermediateCharset && message->messageCharset);
  EXPECT_EQ(SubjectRead("50::850", "Caf\x82", &message), "Caf\x82");
  EXPECT_FALSE(message->messageCharset);
  // Code page 0 leaves the conversion as it was.
  EXPECT_EQ(SubjectRead("50::0", "Caf\xE9", &message), "Caf\x82");
  EXPECT_TRUE(message->messageCharset);
}

TEST_F(CodePageTest, ReaderOnAJapaneseSystemTakesUtf8Texts) {
  platform::SetNativeCodePage(932);
  EXPECT_EQ(SubjectRead("50::65001", "\xE6\x97\xA5\xE6\x9C\xAC"), "\x93\xFA\x96\x7B");
}

}  // namespace
}  // namespace kvt

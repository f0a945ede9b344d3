/*
 * Tests of KvtComposeKvt, which writes a decomposed message as KVT text. The text is a fixed first
 * line, the code page line (keyword 50), the message fields, the type line (keyword 2), each item
 * between "20::" and "21::", and a closing "1::". The fixture's FieldLines strips that fixed head
 * and tail, so a case compares only the lines its fields produce. Values longer than 74 bytes
 * continue on keyword-7 lines, and any field the writer cannot express makes the whole composition
 * fail.
 */
#include "kvt_format/kvt_writer.h"

#include <gtest/gtest.h>

#include "kvt_format/kvt_reader.h"
#include "kvt_format/kvt_text.h"

namespace kvt {
namespace {

using testing::kBodyBeginLine;
using testing::KvtText;
using testing::ModelTest;

class KvtWriterTest : public ModelTest {
 protected:
  // The lines that a message with these message-level fields gets between its code page and
  // its type.
  std::string FieldLines(std::vector<DecomposedField> fields) {
    MessagePtr message = NewDecomposedMessage(1);
    message->fields = std::move(fields);
    auto text = KvtComposeKvt(*message);
    // A failed composition is recorded here and gives an empty string, so the caller's comparison
    // fails too rather than reading a missing text.
    EXPECT_TRUE(text);
    if (!text) return {};
    const std::string head = KvtText({kBodyBeginLine, "50::1252"});
    const std::string tail = KvtText({"2::1", "1::"});
    EXPECT_EQ(text->substr(0, head.size()), head);
    EXPECT_EQ(text->substr(text->size() - tail.size()), tail);
    // What remains lies between the code page line and the type line, which is where message
    // fields are written.
    return text->substr(head.size(), text->size() - head.size() - tail.size());
  }
};

TEST_F(KvtWriterTest, AnEmptyMessageIsFourLines) {
  MessagePtr message = NewDecomposedMessage(5);
  EXPECT_EQ(KvtComposeKvt(*message), KvtText({kBodyBeginLine, "50::1252", "2::5", "1::"}));
  platform::SetNativeCodePage(932);
  // 70000 minus 65536 is 4464, so only the low 16 bits of the type reach the type line, and the
  // code page line follows the native code page set just before.
  MessagePtr japanese = NewDecomposedMessage(70000);  // the low 16 bits of the type
  EXPECT_EQ(KvtComposeKvt(*japanese), KvtText({kBodyBeginLine, "50::932", "2::4464", "1::"}));
}

TEST_F(KvtWriterTest, SplitsLongValuesIntoContinuationLines) {
  const std::string a74(74, 'a');
  struct Case {
    const char* name;
    int32_t keyword;
    std::string value;
    std::string lines;
  };
  // 100 bytes: 73 'b', CR LF, 25 'c'. A cut at 74 would fall between CR and LF, so the first line
  // stops at 73 and the continuation holds the other 27 bytes. A CR that ends a longer value also
  // moves to its own line, a value that is only a CR stays whole, an empty value writes no line,
  // and 148 bytes make two full 74-byte lines.
  const std::string body = std::string(73, 'b') + "\r\n" + std::string(25, 'c');
  const Case cases[] = {
      {"74 bytes", KVT_SUBJECT, a74, KvtText({"24:74:" + a74})},
      {"75 bytes", KVT_SUBJECT, a74 + "z", KvtText({"24:74:" + a74, "7:1:z"})},
      {"a CR as 74th byte", KVT_BODY, body,
       KvtText({"25:73:" + body.substr(0, 73), "7:27:" + body.substr(73)})},
      {"a CR as last byte", KVT_BODY, "abc\r", KvtText({"25:3:abc", "7:1:\r"})},
      {"a lone CR", KVT_BODY, "\r", KvtText({"25:1:\r"})},
      {"empty", KVT_SUBJECT, "", ""},
      {"148 bytes", KVT_SUBJECT, a74 + a74, KvtText({"24:74:" + a74, "7:74:" + a74})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FieldLines({{c.keyword, ValueText(c.value)}}), c.lines) << c.name;
  }
}

TEST_F(KvtWriterTest, KeepsDoubleByteCharactersWhole) {
  platform::SetNativeCodePage(932);
  MessagePtr message = NewDecomposedMessage(1);
  // 73 single bytes, then a double-byte character that would straddle the 74-byte cut.
  const std::string value = std::string(73, 'a') + "\x93\xFA" + "b";
  message->fields.push_back({KVT_SUBJECT, ValueText(value)});
  // A lead byte as the very last byte goes alone on the last line.
  message->fields.push_back({KVT_BODY, ValueText("xy\x93")});
  auto text = KvtComposeKvt(*message);
  ASSERT_TRUE(text);
  // The first line keeps 73 bytes, and the continuation carries the two-byte pair plus "b", which
  // is 3 bytes.
  EXPECT_NE(text->find(KvtText({"24:73:" + std::string(73, 'a'),
                                "7:3:\x93\xFA"
                                "b"})),
            std::string::npos);
  EXPECT_NE(text->find(KvtText({"25:2:xy", "7:1:\x93"})), std::string::npos);
  // The same bytes on a single-byte system are cut at 74.
  platform::SetNativeCodePage(1252);
  // The message was made under code page 932, so its own code page fields are set to match the
  // single-byte system as well.
  message->nativeCodePage = 0;
  message->codePage = 1252;
  text = KvtComposeKvt(*message);
  ASSERT_TRUE(text);
  // Here the cut falls at 74 and splits the pair: the first line ends with the lead byte, and the
  // continuation holds the other byte and "b".
  EXPECT_NE(text->find(KvtText({"24:74:" + value.substr(0, 74),
                                "7:2:\xFA"
                                "b"})),
            std::string::npos);
}

TEST_F(KvtWriterTest, WritesEachKindInItsLineForm) {
  CustomDates noDates;
  // Empty values give "keyword::", numbers are written plainly, and a text without a length is
  // written raw with its bar unescaped. The creator application escapes the bar in its name and
  // appends its number after a bar. Six fields give only five lines here.
  EXPECT_EQ(FieldLines({{KVT_AUTOMATIC, std::monostate{}},
                        {KVT_MSGNONDELIVERYCODE, uint32_t{4000000000u}},
                        {KVT_REPEATCUSTOM, noDates},
                        {6, std::monostate{}},
                        {KVT_AGENTNAME, ValueText("agent|1")},
                        {KVT_MSGCREATORAPP, CreatorApp{"Cal|Pro", 3}}}),
            KvtText({"8::", "43::4000000000", "6::", "9::agent|1", "42::Cal\x1b|Pro|3"}));
}

TEST_F(KvtWriterTest, WritesItemsFromTheTailOfTheList) {
  MessagePtr message = NewDecomposedMessage(2);
  for (int type : {1, 3}) {
    ItemRef item = NewDecomposedItem(type);
    ASSERT_TRUE(AddItemField(*item, KVT_SUBJECT, ValueText(type == 1 ? "A" : "B")));
    ASSERT_TRUE(AddItemToMessage(*message, item));
    // This drops only the test's reference; the message holds its own.
    ReleaseItem(item);
  }
  auto text = KvtComposeKvt(*message);
  // B was added second but is written first, so items go out from the tail of the list.
  EXPECT_EQ(text, KvtText({kBodyBeginLine, "50::1252", "2::2", "20::", "22::3", "24:1:B",
                           "21::", "20::", "22::1", "24:1:A", "21::", "1::"}));
}

TEST_F(KvtWriterTest, RefusesFieldsItCannotWrite) {
  struct Case {
    const char* name;
    DecomposedField field;
  };
  const Case cases[] = {
      {"a stamp", {KVT_EVENTREPEATDATES, std::monostate{}}},
      {"a header number", {KVT_TYPE, std::monostate{}}},
      {"a code page", {KVT_CODEPAGE, std::monostate{}}},
      {"a value of another kind", {KVT_SUBJECT, uint16_t{1}}},
      {"a keyword outside the table", {60, std::monostate{}}},
      // A line without length cannot hold a line break.
      {"a line break in a value without length", {KVT_AGENTNAME, ValueText("a\r\n2::9")}},
      {"a year of five digits", {KVT_EVENTDATETIME, DateTimeParts{10000, 1, 1, 0, 0, 0, 0}}},
  };
  for (const auto& c : cases) {
    MessagePtr message = NewDecomposedMessage(1);
    ItemRef item = NewDecomposedItem(1);
    // The field is pushed straight into the list, so only the writer decides whether it can be
    // written.
    item->fields.push_back(c.field);
    ASSERT_TRUE(AddItemToMessage(*message, item));
    EXPECT_FALSE(KvtComposeKvt(*message)) << c.name;
  }
}

TEST_F(KvtWriterTest, DeclaresTheCodePageItsTextsAreIn) {
  // Read from code page 1250 on a 1252 system: the texts are now 1252, and so is the text.
  MessagePtr message =
      KvtDecomposeKvt(KvtText({kBodyBeginLine, "50::1250", "24:1:\x8A", "2::1", "1::"}));
  ASSERT_TRUE(message);
  // The message still records the page it was read from, yet the writer declares the native page.
  EXPECT_EQ(message->codePage, 1250u);
  EXPECT_EQ(KvtComposeKvt(*message),
            KvtText({kBodyBeginLine, "50::1252", "24:1:\x8A", "2::1", "1::"}));
}

}  // namespace
}  // namespace kvt

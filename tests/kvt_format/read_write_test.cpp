// A text read and written again: the writer's text of each bundled example comes back byte for
// byte, and a message holding every kind of value comes back field for field.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kvt_format/kvt_reader.h"
#include "kvt_format/kvt_text.h"
#include "kvt_format/kvt_writer.h"
#include "support/source_paths.h"

namespace kvt {
namespace {

using testing::ModelTest;

// The fixture only inherits ModelTest's platform reset before each test.
class ReadWriteTest : public ModelTest {};

// Reads the file as raw bytes; binary mode keeps CRLF line ends intact for the byte comparison. A
// file that cannot be opened gives an empty string.
std::string FileText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The examples are written as a client writes them, which may differ from this writer (a repeat
// rule's count, say); what this writer makes of them must come back unchanged.
TEST_F(ReadWriteTest, BundledExamplesComeBackByteForByte) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(KVT_SOURCE_DIR) / "examples" / "kvt")) {
    // Only .kvt files are read and counted.
    if (entry.path().extension() != ".kvt") continue;
    ++files;
    const std::string text = FileText(entry.path());
    Failure failure;
    MessagePtr message = KvtDecomposeKvt(text, &failure);
    // On a failed read the reader fills failure with the line number and the reason.
    ASSERT_TRUE(message) << entry.path() << " line " << failure.line << ": " << failure.reason;
    auto written = KvtComposeKvt(*message);
    ASSERT_TRUE(written) << entry.path();
    MessagePtr again = KvtDecomposeKvt(*written);
    ASSERT_TRUE(again) << entry.path();
    // The file itself may differ from the first write, so the test compares the first written text
    // with the text written from its read-back. The writer's output must therefore be a fixed
    // point of reading and writing.
    EXPECT_EQ(KvtComposeKvt(*again), *written) << entry.path();
  }
  // Without this, a directory with no examples would let the loop pass having checked nothing.
  EXPECT_GT(files, 0);
}

void ExpectSameFields(const std::vector<DecomposedField>& expected,
                      const std::vector<DecomposedField>& actual) {
  // The sizes must match before indexing; ASSERT returns from this helper only, and the calling
  // test goes on.
  ASSERT_EQ(expected.size(), actual.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].keyword, actual[i].keyword) << "field " << i;
    EXPECT_EQ(expected[i].value, actual[i].value)
        << "field " << i << " keyword " << expected[i].keyword;
  }
}

TEST_F(ReadWriteTest, EveryKindOfValueComesBackFieldForField) {
  const DateTimeParts start{2026, 12, 15, 10, 0, 0, 0};
  const DateTimeParts until{2027, 3, 31, 23, 59, 0, 0};
  PersonValue chair;
  chair.name = "Karl Lind|Chair";
  chair.personKind = 1;
  // The high bit is set, so the full unsigned 32-bit range of the flags has to survive.
  chair.personFlags = 0x80000002u;
  chair.calendarServer = "calsrv1";
  // 80 bytes exceed the 74-byte line, so the person value needs a continuation line.
  chair.reference = std::string(80, 'R');

  MessagePtr message = NewDecomposedMessage(0);
  ASSERT_TRUE(AddMessageField(*message, KVT_MSGCREATORAPP, CreatorApp{"WinKal 1.10", 4}));
  ASSERT_TRUE(AddMessageField(*message, KVT_SENDER, chair));
  ASSERT_TRUE(AddMessageField(*message, KVT_AUTOMATIC, std::monostate{}));
  ASSERT_TRUE(AddMessageField(*message, KVT_MSGNONDELIVERYCODE, uint32_t{4000000000u}));
  ASSERT_TRUE(AddMessageField(*message, KVT_RESPONSE,
                              ValueText("Line one\r\nline two: " + std::string(90, '.'))));
  for (int itemType : {1, 2, 3}) {
    ItemRef item = NewDecomposedItem(itemType);
    // Each subject names its item type, so items that come back out of order show up in the field
    // comparison.
    ASSERT_TRUE(AddItemField(*item, KVT_SUBJECT, ValueText("Item ") + char('0' + itemType)));
    ASSERT_TRUE(AddItemField(*item, KVT_EVENTUNIQUEID,
                             EventUniqueId{"Karl|Lind", {2026, 12, 1, 9, 30, 15, 0}, start}));
    ASSERT_TRUE(AddItemField(*item, KVT_EVENTDATETIME, start));
    ASSERT_TRUE(AddItemField(*item, KVT_EVENTDURATION, uint16_t{90}));
    ASSERT_TRUE(AddItemField(*item, KVT_EVENTFLAGS, std::monostate{}));
    ASSERT_TRUE(AddItemField(*item, KVT_EVENTATTENDEE, chair));
    ASSERT_TRUE(
        AddItemField(*item, KVT_REPEATALGORITHM, RepeatRule{start, until, 2, 1, -3, 4, 1, 5, 6}));
    ASSERT_TRUE(AddItemField(*item, KVT_REPEATCUSTOM,
                             CustomDates{{start, until, start}, {until, start, until}}));
    ASSERT_TRUE(AddItemField(*item, KVT_REPEATACTION, RepeatAction{2, until}));
    ASSERT_TRUE(AddItemField(*item, KVT_REPEATENTITY, uint32_t{77}));
    ASSERT_TRUE(AddItemField(*item, KVT_MSGSTAGE, uint16_t{5}));
    // 32 bytes, well under one line, written through the text path.
    ASSERT_TRUE(AddItemField(*item, KVT_APPTUNID, ValueText(32, 'A')));
    ASSERT_TRUE(AddItemToMessage(*message, item));
    ReleaseItem(item);
  }

  auto text = KvtComposeKvt(*message);
  ASSERT_TRUE(text);
  Failure failure;
  MessagePtr read = KvtDecomposeKvt(*text, &failure);
  ASSERT_TRUE(read) << "line " << failure.line << ": " << failure.reason << "\n" << *text;
  EXPECT_EQ(read->type, message->type);
  ExpectSameFields(message->fields, read->fields);
  // Written from the tail and read into the head: the list keeps its order.
  ASSERT_EQ(read->items.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const DecomposedItem& built = *message->items[i];
    EXPECT_EQ(read->items[i]->itemType, built.itemType);
    ExpectSameFields(built.fields, read->items[i]->fields);
  }
  // Writing the read-back message again must give the identical text.
  EXPECT_EQ(KvtComposeKvt(*read), text);
}

}  // namespace
}  // namespace kvt

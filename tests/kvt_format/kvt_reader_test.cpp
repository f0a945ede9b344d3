#include "kvt_format/kvt_reader.h"

#include <gtest/gtest.h>

#include "kvt_format/kvt_text.h"
#include "support/row_name.h"

namespace kvt {
namespace {

using testing::kBodyBeginLine;
using testing::KvtText;
using testing::LengthLine;
using testing::ModelTest;

class KvtReaderTest : public ModelTest {
 protected:
  MessagePtr Read(std::string_view text) {
    Failure failure;
    MessagePtr message = KvtDecomposeKvt(text, &failure);
    EXPECT_TRUE(message) << "line " << failure.line << ": " << failure.reason << "\n" << text;
    return message;
  }
};

// The text is refused at the line, with a reason that holds the words given.
void ExpectRefused(std::string_view text, int line, std::string_view reason) {
  Failure failure;
  EXPECT_FALSE(KvtDecomposeKvt(text, &failure)) << text;
  EXPECT_EQ(failure.line, line) << failure.reason << "\n" << text;
  EXPECT_NE(failure.reason.find(reason), std::string::npos) << failure.reason << "\n" << text;
}

struct RefusalCase {
  const char* name;
  std::string text;
  int line;
  const char* reason;
};

TEST_F(KvtReaderTest, RefusesBrokenStructureAtTheLine) {
  const std::string begin(kBodyBeginLine);
  const RefusalCase cases[] = {
      {"body ends before any message field", KvtText({begin, "1::"}), 2,
       "KVT_BODYEND before any message field"},
      {"continuation without a value", KvtText({begin, "8::", "7:3:abc"}), 3,
       "continuation line without a value to continue"},
      {"type out of range", KvtText({begin, "2::33"}), 2, "KVT_TYPE value 33 is outside 0 to 32"},
      {"negative type", KvtText({begin, "2::-1"}), 2, "KVT_TYPE value -1 is outside 0 to 32"},
      {"item type 0", KvtText({begin, "20::", "22::0"}), 3,
       "KVT_ITEMTYPE value 0 is outside 1 to 3"},
      {"item type 4", KvtText({begin, "20::", "22::4"}), 3,
       "KVT_ITEMTYPE value 4 is outside 1 to 3"},
      {"item type outside an item", KvtText({begin, "22::1"}), 2, "KVT_ITEMTYPE outside an item"},
      {"nested item", KvtText({begin, "20::", "20::"}), 3, "KVT_ITEMBEGIN inside an item"},
      {"item end outside an item", KvtText({begin, "21::"}), 2, "KVT_ITEMEND outside an item"},
      {"body end inside an item", KvtText({begin, "8::", "20::", "1::"}), 4,
       "KVT_BODYEND inside an item"},
      {"automatic inside an item", KvtText({begin, "20::", "8::"}), 3,
       "KVT_AUTOMATIC may not stand inside an item"},
      {"unnamed keyword inside an item", KvtText({begin, "20::", "6::"}), 3,
       "keyword 6 may not stand inside an item"},
      {"automatic with a value", KvtText({begin, "8::yes"}), 2, "must be empty"},
      {"id list", KvtText({begin, "20::", "51::OF00000002:00000001-ON00000004:00000003"}), 3,
       "KVT_EVENTUNID value cannot be read"},
      {"code page after a field", KvtText({begin, "8::", "50::1252"}), 3,
       "KVT_CODEPAGE after message fields"},
      {"unknown code page", KvtText({begin, "50::4711"}), 2, "code page 4711"},
      {"field before the body", KvtText({"8::", begin}), 1, "KVT_AUTOMATIC outside the body"},
      {"field after the body", KvtText({begin, "8::", "1::", "2::1"}), 4,
       "KVT_TYPE outside the body"},
      {"second body", KvtText({begin, "8::", "1::", begin}), 4,
       "KVT_BODYBEGIN after message fields"},
      {"wrong stamp", KvtText({"0::0|1|4"}), 1, "KVT_BODYBEGIN value must be"},
      {"no body at all", KvtText({"From: someone", "just text"}), 0, "no KVT_BODYBEGIN"},
      {"attendee missing sub-fields",
       KvtText({begin, "20::", LengthLine(31, "Ann|1|2|3|srv"), "21::"}), 3,
       "KVT_EVENTATTENDEE value cannot be read: sub-field 6 is missing"},
      // A deferred value is judged when the next line arrives, but blamed on its own line.
      {"subject before the body", KvtText({"24:3:abc", begin}), 1, "KVT_SUBJECT outside the body"},
      {"bad value continued",
       KvtText({begin, "20::", "33:14:25122024991405", "7:20:|25122024991405|2512", "21::"}), 3,
       "KVT_REPEATCUSTOM value cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused(c.text, c.line, c.reason);
  }
}

TEST_F(KvtReaderTest, LineNumbersCountEveryLineOfTheText) {
  // Blank lines, LF-only and CR-only line ends, and a value whose length spans a line end.
  ExpectRefused(std::string(kBodyBeginLine) + "\r\r\n24:5:a\r\nbc\n\n2::40\r\n", 6,
                "KVT_TYPE value 40");
}

TEST_F(KvtReaderTest, SkipsLinesThatAreNotKvtLines) {
  const std::string text = KvtText({
      "From: Ann Lee <ann@example.com>",
      "To: a:b",  // the keyword field is no number
      "Subject: 5::x",
      "100:0:",  // a keyword field of three digits
      "53::",    // no keyword
      ":3:abc",  // an empty keyword field
      "2x:1:a",
      std::string(kBodyBeginLine),
      "24:75:" + std::string(75, 'x'),  // a length above 74
      "24:a:b",                         // a length that is no number
      "24:123:x",                       // a length of three digits
      "2::7",
      "24",  // no delimiter at all
      LengthLine(24, std::string(74, 'y')),
      "1::",
  });
  MessagePtr message = Read(text);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->type, 7);
  ASSERT_EQ(message->fields.size(), 1u);
  EXPECT_EQ(message->fields[0].keyword, KVT_SUBJECT);
  EXPECT_EQ(std::get<ValueText>(message->fields[0].value), ValueText(74, 'y'));
}

TEST_F(KvtReaderTest, JoinsContinuationLines) {
  const std::string subject = std::string(74, 's') + "|:\r\n" + std::string(22, 't');
  MessagePtr message =
      Read(KvtText({std::string(kBodyBeginLine), LengthLine(24, subject.substr(0, 74)),
                    LengthLine(7, subject.substr(74)), "2::1", "1::"}));
  ASSERT_TRUE(message);
  ASSERT_EQ(message->fields.size(), 1u);
  EXPECT_EQ(std::string_view(std::get<ValueText>(message->fields[0].value)), subject);
}

TEST_F(KvtReaderTest, ReadsItemsIntoTheHeadOfTheList) {
  MessagePtr message =
      Read(KvtText({std::string(kBodyBeginLine), "50::1252", "8::", "6::", "2::12", "20::", "22::1",
                    LengthLine(24, "First"), "27::25122024991405", "29::90",
                    "21::", "20::", "22::3", LengthLine(24, "Second"), "40::2", "21::", "1::"},
                   "\n"));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->type, 12);
  ASSERT_EQ(message->fields.size(), 2u);
  EXPECT_EQ(message->fields[0].keyword, KVT_AUTOMATIC);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(message->fields[0].value));
  EXPECT_EQ(message->fields[1].keyword, 6);
  ASSERT_EQ(message->items.size(), 2u);
  const DecomposedItem& second = *message->items[0];
  const DecomposedItem& first = *message->items[1];
  EXPECT_EQ(first.itemType, 1);
  EXPECT_EQ(second.itemType, 3);
  ASSERT_EQ(first.fields.size(), 3u);
  EXPECT_EQ(std::get<ValueText>(first.fields[0].value), "First");
  EXPECT_EQ(std::get<DateTimeParts>(first.fields[1].value),
            (DateTimeParts{2024, 12, 25, 14, 5, 0, 0}));
  EXPECT_EQ(std::get<uint16_t>(first.fields[2].value), 90);
  EXPECT_EQ(std::get<ValueText>(second.fields[0].value), "Second");
  EXPECT_EQ(std::get<uint16_t>(second.fields[1].value), 2);
  for (const auto& item : message->items) EXPECT_EQ(item.use_count(), 1);
}

// An attendee line whose value is padded by the bytes given (up to 30, so that it stays within
// one line), so that lists of the same count can be dense or sparse in the text.
std::string AttendeeLine(int number, std::size_t padding) {
  return LengthLine(31, "Attendee " + std::to_string(number) + "|0|0|2|" +
                            std::string(padding, 's') + "|/users/a" + std::to_string(number) +
                            "|||||");
}

struct LongListCase {
  const char* name;
  std::size_t firstPadding;  // of the first 20 attendees
  std::size_t restPadding;   // of the others
};

class LongListTest : public KvtReaderTest, public ::testing::WithParamInterface<LongListCase> {};

// The room a long list is given is estimated from the part of the text read so far; whether the
// estimate falls short or runs over, every field is kept, in order.
TEST_P(LongListTest, KeepsEveryFieldInOrder) {
  constexpr int kAttendees = 600;
  std::string text = KvtText({kBodyBeginLine, "8::", "20::", "22::1"});
  for (int i = 0; i < kAttendees; ++i) {
    text += AttendeeLine(i, i < 20 ? GetParam().firstPadding : GetParam().restPadding) + "\r\n";
  }
  text += KvtText({"21::", "1::"});
  MessagePtr message = Read(text);
  ASSERT_TRUE(message);
  ASSERT_EQ(message->items.size(), 1u);
  const auto& fields = message->items[0]->fields;
  ASSERT_EQ(fields.size(), static_cast<std::size_t>(kAttendees));
  for (int i = 0; i < kAttendees; ++i) {
    const auto& person = std::get<PersonValue>(fields[i].value);
    ASSERT_EQ(std::string_view(person.name), "Attendee " + std::to_string(i)) << i;
    ASSERT_TRUE(person.calendarPath) << i;
    ASSERT_EQ(std::string_view(*person.calendarPath), "/users/a" + std::to_string(i)) << i;
    ASSERT_EQ(fields[i].line, 5 + i) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Estimates, LongListTest,
                         ::testing::Values(LongListCase{"even lines", 10, 10},
                                           LongListCase{"dense then sparse", 0, 30},
                                           LongListCase{"sparse then dense", 30, 0}),
                         testing::RowName());

TEST_F(KvtReaderTest, TextsLiveInTheMessagesArenaAndOutliveItThroughItsItems) {
  const std::string name(40, 'n');  // past the short-string room
  MessagePtr message =
      Read(KvtText({kBodyBeginLine, LengthLine(4, "Recipient " + name), "20::", "22::1",
                    LengthLine(24, "Subject " + name),
                    "31::" + name + "|0|0|2|server|" + name + "|||", "21::", "1::"}));
  ASSERT_TRUE(message);
  ASSERT_TRUE(message->textStorage);
  const auto& recipient = std::get<ValueText>(message->fields[0].value);
  EXPECT_EQ(recipient.get_allocator().arena(), message->textStorage.get());

  ItemRef item = message->items.front();
  EXPECT_EQ(item->textStorage, message->textStorage);
  const PersonValue copied = std::get<PersonValue>(item->fields[1].value);
  ReleaseDecomposedMessage(message);
  // The item holds the arena: its texts are still there (a sanitizer build sees any read of
  // freed memory), and so is a copy made before the release, which lives on the heap.
  EXPECT_EQ(std::string_view(std::get<ValueText>(item->fields[0].value)), "Subject " + name);
  const auto& person = std::get<PersonValue>(item->fields[1].value);
  EXPECT_EQ(std::string_view(person.name), name);
  ASSERT_TRUE(person.calendarPath);
  EXPECT_EQ(std::string_view(*person.calendarPath), name);
  EXPECT_EQ(copied, person);
  EXPECT_EQ(copied.name.get_allocator().arena(), nullptr);
}

TEST_F(KvtReaderTest, LenientEndings) {
  // A body begun is enough; nothing else is required.
  MessagePtr bare = Read(std::string(kBodyBeginLine));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->fields.empty());
  EXPECT_TRUE(bare->items.empty());

  // A value still waiting for continuations at the end is applied.
  MessagePtr pending = Read(KvtText({std::string(kBodyBeginLine), "24:3:abc", "7:3:def"}));
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->fields.size(), 1u);
  EXPECT_EQ(std::get<ValueText>(pending->fields[0].value), "abcdef");

  // A length running past the end takes what there is.
  MessagePtr cut = Read(std::string(kBodyBeginLine) + "\r\n24:10:abc");
  ASSERT_TRUE(cut);
  EXPECT_EQ(std::get<ValueText>(cut->fields.at(0).value), "abc");

  // The text ends at its first NUL byte.
  const std::string withNul =
      KvtText({std::string(kBodyBeginLine), "8::"}) + std::string(1, '\0') + "2::99\r\n";
  MessagePtr stopped = Read(withNul);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->type, 0);
  EXPECT_EQ(stopped->fields.size(), 1u);
}

TEST_F(KvtReaderTest, AValueWithoutLengthEndsAtTheLineEvenAfterAnEscape) {
  MessagePtr message = Read(KvtText({std::string(kBodyBeginLine), "9::agent\x1b", "2::4", "1::"}));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->type, 4);
  EXPECT_EQ(std::get<ValueText>(message->fields.at(0).value), "agent");
}

}  // namespace
}  // namespace kvt

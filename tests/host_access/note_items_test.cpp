// Typed note item access: translation, names, numbers, times, and their limits.

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "host_access/server_log.h"
#include "host_access/note_items.h"
#include "platform/fault_injection.h"
#include "platform/support_library.h"
#include "platform/velto_api.h"

namespace kvt {
namespace {

// Each test gets a reset platform, log level 0, Berlin as the server zone, and a new database and
// note. The time test's UTC check relies on that zone.
class NoteItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetPlatform();
    SetLogLevel(0);
    platform::SetServerTimeZone("Europe/Berlin");
    ASSERT_EQ(platform::CreateDatabase(database_), platform::kOk);
    ASSERT_EQ(platform::CreateNote(database_, note_), platform::kOk);
  }
  // Reads the item as stored in the note, without translation, up to 0xFFFF. Tests compare this
  // stored form with what the Notice calls accept and return.
  std::string Raw(std::string_view item) const { return platform::ReadTextItem(note_, item, 0xFFFF); }

  platform::DbHandle database_ = 0;
  platform::NoteHandle note_ = 0;
};

// Writing turns the native bytes into the note's Unicode form, with 0xE9 becoming é and 0x80
// becoming €. Reading turns them back into exactly the bytes written.
TEST_F(NoteItemsTest, TextIsTranslatedBothWays) {
  const std::string native = "Caf\xE9 \x80 5";  // code page 1252
  ASSERT_TRUE(NoticeSetText(note_, "Topic", native));
  EXPECT_EQ(Raw("Topic"), "Caf\u00E9 \u20AC 5");
  std::string text;
  ASSERT_TRUE(NoticeGetText(note_, "Topic", text, 100));
  EXPECT_EQ(text, native);
}

// An empty text still creates an item of text type. Reading an absent item succeeds and replaces
// the caller's "stale" with an empty string.
TEST_F(NoteItemsTest, EmptyAndAbsentTexts) {
  ASSERT_TRUE(NoticeSetText(note_, "Broadcast", ""));
  platform::ItemInfo info;
  EXPECT_EQ(platform::FindItem(note_, "Broadcast", info), platform::kOk);
  EXPECT_EQ(info.dataType, platform::kTypeText);
  std::string text = "stale";
  ASSERT_TRUE(NoticeGetText(note_, "Missing", text, 100));
  EXPECT_EQ(text, "");
}

// The size includes room for a terminator, so a size of 5 over "abcdefgh" yields the four
// characters "abcd".
TEST_F(NoteItemsTest, ReadingKeepsWithinTheCallersSize) {
  ASSERT_TRUE(NoticeSetText(note_, "Topic", "abcdefgh"));
  std::string text;
  ASSERT_TRUE(NoticeGetText(note_, "Topic", text, 5));
  EXPECT_EQ(text, "abcd");
}

// The 30000 native bytes become 60000 bytes in the note, and all of them must be stored.
TEST_F(NoteItemsTest, ATextTooLongForOneTranslationIsWrittenWhole) {
  const std::string native(30000, '\xE9');
  ASSERT_TRUE(NoticeSetText(note_, "Topic", native));
  std::string expected;
  for (int i = 0; i < 30000; ++i) expected += "\u00E9";
  EXPECT_EQ(Raw("Topic"), expected);
}

// Entry indexes start at 0, so index 1 is the second entry appended. An index past the end, such
// as 5 of 2 entries, succeeds with an empty string.
TEST_F(NoteItemsTest, TextEntries) {
  ASSERT_EQ(platform::AppendTextEntry(note_, "KalStatus", "2", 1), platform::kOk);
  ASSERT_EQ(platform::AppendTextEntry(note_, "KalStatus", "\u00E9", 1), platform::kOk);
  std::string entry;
  ASSERT_TRUE(NoticeGetTextEntry(note_, "KalStatus", 1, entry, 4));
  EXPECT_EQ(entry, "\xE9");
  ASSERT_TRUE(NoticeGetTextEntry(note_, "KalStatus", 5, entry, 4));
  EXPECT_EQ(entry, "");
}

// Setting stores the canonical CN=/OU=/O= form and getting returns the abbreviated form. A name
// without slashes is stored as translated text only.
TEST_F(NoteItemsTest, NamesAreCanonicalInTheNoteAndAbbreviatedOutside) {
  ASSERT_TRUE(NoticeSetName(note_, "Chair", "Anna Berg/Sales/Acme"));
  EXPECT_EQ(Raw("Chair"), "CN=Anna Berg/OU=Sales/O=Acme");
  std::string name;
  ASSERT_TRUE(NoticeGetName(note_, "Chair", name, 256));
  EXPECT_EQ(name, "Anna Berg/Sales/Acme");

  ASSERT_TRUE(NoticeAppendName(note_, "RequiredAttendees", "Bo Ek/Finance/Acme", 1));
  ASSERT_TRUE(NoticeAppendName(note_, "RequiredAttendees", "J\xF6rg Falk", 1));
  EXPECT_EQ(platform::ReadTextEntry(note_, "RequiredAttendees", 1, 256), "J\u00F6rg Falk");
  ASSERT_TRUE(NoticeGetNameEntry(note_, "RequiredAttendees", 0, name, 256));
  EXPECT_EQ(name, "Bo Ek/Finance/Acme");
}

// 255 native bytes are accepted. 256 are refused, and 200 bytes of 0xE9 are refused because they
// become 400 once translated. A refused call leaves the earlier value in place and adds no entry.
TEST_F(NoteItemsTest, NamesAreBoundTo255Bytes) {
  const std::string longest(255, 'n');
  ASSERT_TRUE(NoticeSetName(note_, "Chair", longest));
  std::string name;
  ASSERT_TRUE(NoticeGetName(note_, "Chair", name, 256));
  EXPECT_EQ(name, longest);
  // Too long, natively or once translated: refused rather than cut to another name.
  EXPECT_FALSE(NoticeSetName(note_, "Chair", std::string(256, 'n')));
  EXPECT_FALSE(NoticeAppendName(note_, "RequiredAttendees", std::string(200, '\xE9'), 1));
  EXPECT_EQ(Raw("Chair"), longest);
  EXPECT_EQ(platform::CountTextEntries(note_, "RequiredAttendees"), 0);
}

// Stored doubles are truncated toward zero and held within the int32 range. For example, 1e12
// reads as INT32_MAX, NaN reads as 0, and an absent item succeeds with 0.
TEST_F(NoteItemsTest, NumbersAreTruncatedTowardZero) {
  struct Case {
    double stored;
    int32_t read;
  };
  for (const Case c : {Case{7.9, 7}, Case{-7.9, -7}, Case{0, 0}, Case{1e12, INT32_MAX},
                       Case{-1e12, INT32_MIN}, Case{std::nan(""), 0}}) {
    ASSERT_EQ(platform::WriteNumberItem(note_, "RepeatFor", c.stored), platform::kOk);
    int32_t number = -1;
    ASSERT_TRUE(NoticeGetNumber(note_, "RepeatFor", number));
    EXPECT_EQ(number, c.read) << c.stored;
  }
  int32_t absent = -1;
  EXPECT_TRUE(NoticeGetNumber(note_, "Missing", absent));
  EXPECT_EQ(absent, 0);
}

// The unsigned argument is stored as 4294967295, not as a negative value.
TEST_F(NoteItemsTest, NumbersAreWrittenUnsigned) {
  ASSERT_TRUE(NoticeSetNumber(note_, "SequenceNum", 0xFFFFFFFFu));
  double number = 0;
  ASSERT_TRUE(platform::ReadNumberItem(note_, "SequenceNum", number));
  EXPECT_EQ(number, 4294967295.0);
}

// The parts are server-local time, and each one must come back unchanged. After the loop the item
// holds the last case, 23:59:59 on 29 February 2024, which UTC splits at hour 22.
TEST_F(NoteItemsTest, TimesRoundTripInServerLocalTime) {
  for (const DateTimeParts parts : {DateTimeParts{2026, 12, 15, 10, 0, 0, 0},
                                    DateTimeParts{2027, 3, 28, 3, 30, 15, 0},
                                    DateTimeParts{2024, 2, 29, 23, 59, 59, 0}}) {
    ASSERT_TRUE(NoticeSetTime(note_, "StartDateTime", parts));
    // Starting from values that differ from every case, including hundredths of 9, makes a read
    // that writes nothing fail the comparison.
    DateTimeParts read{1, 1, 1, 1, 1, 1, 9};
    ASSERT_TRUE(NoticeGetTime(note_, "StartDateTime", read));
    EXPECT_EQ(read, parts);
  }
  platform::Timestamp stored;
  ASSERT_TRUE(platform::ReadTimeItem(note_, "StartDateTime", stored));
  platform::PlatformTimeRecord utc;
  utc.timestamp = stored;
  utc.zone = "UTC";
  ASSERT_EQ(platform::SplitTimestamp(utc), platform::kOk);
  EXPECT_EQ(utc.hour, 22) << "Berlin is an hour ahead of UTC in February";
}

// An hour of -1 makes the record a date without a time of day. Reading it gives 255 for hour,
// minute and second, and 0 for hundredths.
TEST_F(NoteItemsTest, ADateWithoutTimeOfDayReadsAs255) {
  platform::PlatformTimeRecord record;
  record.year = 2026;
  record.month = 12;
  record.day = 24;
  record.hour = -1;
  ASSERT_EQ(platform::JoinTimestamp(record), platform::kOk);
  ASSERT_EQ(platform::WriteTimeItem(note_, "StartDate", record.timestamp), platform::kOk);
  DateTimeParts parts;
  ASSERT_TRUE(NoticeGetTime(note_, "StartDate", parts));
  EXPECT_EQ(parts, (DateTimeParts{2026, 12, 24, 255, 255, 255, 0}));
}

// Unlike absent texts and numbers, an absent time returns false and leaves the caller's parts
// untouched.
TEST_F(NoteItemsTest, AnAbsentTimeLeavesThePartsAlone) {
  DateTimeParts parts{2001, 2, 3, 4, 5, 6, 0};
  EXPECT_FALSE(NoticeGetTime(note_, "Missing", parts));
  EXPECT_EQ(parts, (DateTimeParts{2001, 2, 3, 4, 5, 6, 0}));
}

// An injected platform fault and an injected allocation fault each make a set return false. Faults
// are cleared before the 0xBAD handle cases, so those failures come from the handle alone.
TEST_F(NoteItemsTest, FailuresArePlainResults) {
  const std::string text(1000, 't');
  platform::InjectFault(1);
  EXPECT_FALSE(NoticeSetText(note_, "Topic", text));
  platform::InjectAllocationFault(1);
  EXPECT_FALSE(NoticeSetText(note_, "Topic", text));
  platform::ClearFaults();
  EXPECT_FALSE(NoticeSetText(0xBAD, "Topic", text));
  EXPECT_FALSE(NoticeSetName(0xBAD, "Chair", "Anna Berg"));
  EXPECT_FALSE(NoticeSetNumber(0xBAD, "SequenceNum", 1));
  EXPECT_FALSE(NoticeSetTime(0xBAD, "StartDateTime", DateTimeParts{2026, 1, 1, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace kvt

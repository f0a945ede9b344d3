// Notes and items: typed values written and read back, raw layouts, order, replacement in
// place, appending, copying and checked handles.

#include <cstring>

#include "platform/item_values.h"
#include "support/platform_fixture.h"

namespace platform::testing {
namespace {

// Each test gets a fresh database with one new note in it, and the helpers below read that note
// only through the item search and query calls.
class NotesTest : public PlatformTest {
 protected:
  // The base SetUp runs first, so the database and note are made only after whatever the base
  // fixture prepares.
  void SetUp() override {
    PlatformTest::SetUp();
    database = NewDatabase();
    note = NewNote(database);
  }

  // The raw value of the first item of that name, data type included.
  Bytes RawValue(std::string_view name) {
    // Copies info.valueLength bytes out while the block is locked, so the returned copy stays
    // usable after UnlockMemory; the copy still starts with the two-byte data type, so callers
    // read the payload from offset 2.
    ItemInfo info;
    EXPECT_EQ(FindItem(note, name, info), kOk);
    const std::byte* bytes = LockMemory(info.value);
    EXPECT_NE(bytes, nullptr);
    Bytes raw(bytes, bytes + info.valueLength);
    UnlockMemory(info.value);
    return raw;
  }

  std::vector<std::string> ItemNames() {
    std::vector<std::string> names;
    ItemInfo info;
    // An empty name matches every item; each FindNextItem resumes after info.item, and the loop
    // ends at the first status other than kOk, so names come back in note order with one entry per
    // item, duplicates included.
    for (Status status = FindItem(note, {}, info); status == kOk;
         status = FindNextItem(note, {}, info.item, info)) {
      std::string name;
      uint16_t flags = 0;
      EXPECT_EQ(QueryItem(note, info.item, name, flags, info), kOk);
      names.push_back(name);
    }
    return names;
  }

  // Zero until SetUp opens them.
  DbHandle database = 0;
  NoteHandle note = 0;
};

TEST_F(NotesTest, TypedItemsAreReadBackAsWritten) {
  const Timestamp time{3600000, 2461000};
  ASSERT_EQ(WriteTextItem(note, "Topic", "Plan review"), kOk);
  ASSERT_EQ(WriteNumberItem(note, "SequenceNum", 7.5), kOk);
  ASSERT_EQ(WriteTimeItem(note, "StartDateTime", time), kOk);
  // Appending to an absent item creates a text list; both calls append, so this entry becomes
  // index 0 and the next one index 1.
  ASSERT_EQ(AppendTextEntry(note, "Recipients", "CN=Anna Berg/O=Acme", 1), kOk);
  ASSERT_EQ(AppendTextEntry(note, "Recipients", "CN=Eva Holm/O=Acme", 1), kOk);

  EXPECT_EQ(ReadTextItem(note, "Topic", 100), "Plan review");
  double number = 0;
  EXPECT_TRUE(ReadNumberItem(note, "SequenceNum", number));
  EXPECT_EQ(number, 7.5);
  Timestamp read;
  EXPECT_TRUE(ReadTimeItem(note, "StartDateTime", read));
  EXPECT_EQ(read, time);
  EXPECT_EQ(CountTextEntries(note, "Recipients"), 2);
  // Entry indexes count from zero, so index 1 is the second entry appended, while ReadTextItem on
  // a list gives its first entry.
  EXPECT_EQ(ReadTextEntry(note, "Recipients", 1, 100), "CN=Eva Holm/O=Acme");
  EXPECT_EQ(ReadTextItem(note, "Recipients", 100), "CN=Anna Berg/O=Acme");
  // A plain text item counts as a single entry.
  EXPECT_EQ(CountTextEntries(note, "Topic"), 1);
}

TEST_F(NotesTest, AbsentOrMistypedItemsReadAsNothing) {
  ASSERT_EQ(WriteNumberItem(note, "Count", 1), kOk);
  double number = 0;
  Timestamp time;
  // A number item reads as empty text, the same as an absent one; the typed readers return "" or
  // false and tell the two cases apart only through FindItem below.
  EXPECT_EQ(ReadTextItem(note, "Count", 100), "");
  EXPECT_EQ(ReadTextItem(note, "Missing", 100), "");
  EXPECT_EQ(ReadTextEntry(note, "Count", 5, 100), "");
  // A non-text item has no text entries, not one.
  EXPECT_EQ(CountTextEntries(note, "Count"), 0);
  EXPECT_FALSE(ReadTimeItem(note, "Count", time));
  EXPECT_FALSE(ReadNumberItem(note, "Missing", number));
  ItemInfo info;
  EXPECT_EQ(FindItem(note, "Missing", info), kItemNotFound);
}

TEST_F(NotesTest, TextIsCutToTheBufferAtACharacterBoundary) {
  // In UTF-8 the ß takes two bytes, so the value is 7 bytes long.
  ASSERT_EQ(WriteTextItem(note, "Topic", "Stra\xC3\x9F" "e"), kOk);  // "Straße"
  // The size counts a terminator: 8 leaves room for all 7 bytes.
  EXPECT_EQ(ReadTextItem(note, "Topic", 8), "Stra\xC3\x9F" "e");
  // Size 6 leaves 5 bytes of text: "Stra" plus only the first byte of ß, so the half character is
  // dropped and 4 bytes remain.
  EXPECT_EQ(ReadTextItem(note, "Topic", 6), "Stra");  // "ß" would not fit whole
  EXPECT_EQ(ReadTextItem(note, "Topic", 1), "");
  EXPECT_EQ(ReadTextItem(note, "Topic", 0), "");
}

TEST_F(NotesTest, RawValuesBeginWithTheirDataType) {
  ASSERT_EQ(WriteTextItem(note, "Form", "Notice"), kOk);
  const Bytes raw = RawValue("Form");
  // After the type the text follows with no length or terminator, so the rest of the value is
  // exactly the text.
  EXPECT_EQ(LoadU16(raw, 0), kTypeText);
  EXPECT_EQ(AsText(std::span(raw).subspan(2)), "Notice");

  // One single timestamp and one pair of timestamps.
  const TimeList list{{Timestamp{1, 2}}, {{Timestamp{3, 4}, Timestamp{5, 6}}}};
  ASSERT_EQ(AppendItem(note, 0, "NewTimeRange", kTypeTimeList, *EncodeTimeList(list)), kOk);
  const Bytes times = RawValue("NewTimeRange");
  // 2 bytes of type, 4 bytes for the two 16-bit counts, then 24 bytes for three timestamps at 8
  // bytes each.
  ASSERT_EQ(times.size(), 2u + 4 + 24);
  EXPECT_EQ(LoadU16(times, 0), kTypeTimeList);
  EXPECT_EQ(LoadU16(times, 2), 1);  // single timestamps
  EXPECT_EQ(LoadU16(times, 4), 1);  // pairs
  // Offset 6 is the single timestamp (2 type + 4 counts); 8 further is the pair's first timestamp,
  // whose first 32-bit word is the 3 of Timestamp{3, 4}.
  EXPECT_EQ(LoadU32(times, 6 + 8), 3u);
}

TEST_F(NotesTest, AnAttachedFileHasItsNameLengthAtSixAndItsNameAtThirtySix) {
  const std::string content = "BEGIN";
  uint32_t object = 0;
  // The content is stored as an object first, and its id goes into the file value.
  ASSERT_EQ(StoreObject(database, AsBytes(content), object), kOk);
  // The 5 equals the length of "BEGIN".
  ASSERT_EQ(AppendItem(note, 0, "$FILE", kTypeFile, *EncodeFile({object, 5, "report.doc"})), kOk);
  const Bytes raw = RawValue("$FILE");
  // The file offsets count from after the two-byte data type, so the type is skipped here.
  const auto value = std::span(raw).subspan(2);
  EXPECT_EQ(LoadU16(raw, 0), kTypeFile);
  // "report.doc" has 10 characters.
  EXPECT_EQ(LoadU16(value, kFileNameLengthOffset), 10);
  EXPECT_EQ(AsText(value.subspan(kFileNameOffset)), "report.doc");
  EXPECT_EQ(LoadU32(value, kFileObjectIdOffset), object);
}

TEST_F(NotesTest, WritingReplacesInPlaceAndAppendingAddsAnItemOfTheSameName) {
  ASSERT_EQ(WriteTextItem(note, "A", "1"), kOk);
  ASSERT_EQ(WriteTextItem(note, "B", "2"), kOk);
  // Writing an existing name replaces its value where it stands, so A stays ahead of B.
  ASSERT_EQ(WriteTextItem(note, "A", "3"), kOk);
  // AppendItem never replaces: a second B is added after the first.
  ASSERT_EQ(AppendItem(note, 0, "B", kTypeText, AsBytes("4")), kOk);
  EXPECT_EQ(ItemNames(), (std::vector<std::string>{"A", "B", "B"}));
  EXPECT_EQ(ReadTextItem(note, "A", 10), "3");

  ItemInfo first, second;
  ASSERT_EQ(FindItem(note, "B", first), kOk);
  // Given a name, FindNextItem finds the next item of that name after first.item.
  ASSERT_EQ(FindNextItem(note, "B", first.item, second), kOk);
  EXPECT_EQ(AsText(std::span(LockMemory(second.value), second.valueLength).subspan(2)), "4");
  EXPECT_EQ(FindNextItem(note, "B", second.item, second), kItemNotFound);

  // One DeleteItem call removes both B items, so the second call finds none.
  ASSERT_EQ(DeleteItem(note, "B"), kOk);
  EXPECT_EQ(ItemNames(), (std::vector<std::string>{"A"}));
  EXPECT_EQ(DeleteItem(note, "B"), kItemNotFound);
}

TEST_F(NotesTest, ItemsStayInOrderAndFoundByIdWhenManyAreAddedAndSomeDeleted) {
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    // Multiples of 3 get Gone names and the rest Item names; i % 7 picks the suffix, so 100 Gone
    // and 200 Item items share 14 names in all.
    const std::string name = (i % 3 == 0 ? "Gone" : "Item") + std::to_string(i % 7);
    ASSERT_EQ(AppendItem(note, 0, name, kTypeText, AsBytes("x")), kOk);
  }
  ItemInfo gone;
  // Keeps one id to check how a deleted id is treated afterwards.
  ASSERT_EQ(FindItem(note, "Gone0", gone), kOk);
  // Each call removes every item of that name, so all 100 Gone items go.
  for (int i = 0; i < 7; ++i) ASSERT_EQ(DeleteItem(note, "Gone" + std::to_string(i)), kOk);
  for (int i = 0; i < 300; ++i) {
    if (i % 3 != 0) expected.push_back("Item" + std::to_string(i % 7));
  }
  EXPECT_EQ(ItemNames(), expected);
  ItemInfo info;
  std::string name;
  uint16_t flags = 0;
  // A deleted id is kItemNotFound to QueryItem but kBadArgument as a FindNextItem cursor.
  EXPECT_EQ(QueryItem(note, gone.item, name, flags, info), kItemNotFound);
  EXPECT_EQ(FindNextItem(note, {}, gone.item, info), kBadArgument);
  ItemInfo last;
  ASSERT_EQ(FindItem(note, "Item5", last), kOk);
  // Follows the Item5 items to the last one, whose id must still query correctly after the
  // deletions before it.
  for (ItemInfo next; FindNextItem(note, "Item5", last.item, next) == kOk;) last = next;
  ASSERT_EQ(QueryItem(note, last.item, name, flags, info), kOk);
  EXPECT_EQ(name, "Item5");
  EXPECT_EQ(FindNextItem(note, {}, last.item + 1000, info), kBadArgument);
}

TEST_F(NotesTest, ItemNamesCountLetterCase) {
  ASSERT_EQ(WriteTextItem(note, "$FILE", "x"), kOk);
  ItemInfo info;
  EXPECT_EQ(FindItem(note, "$file", info), kItemNotFound);
}

TEST_F(NotesTest, AppendingToATextMakesItAList) {
  // Appending to a plain text turns it into a two-entry list that keeps the original text as entry
  // 0.
  ASSERT_EQ(WriteTextItem(note, "REPEATIDS", "one"), kOk);
  ASSERT_EQ(AppendTextEntry(note, "REPEATIDS", "two", 1), kOk);
  EXPECT_EQ(CountTextEntries(note, "REPEATIDS"), 2);
  EXPECT_EQ(ReadTextEntry(note, "REPEATIDS", 0, 10), "one");
  ASSERT_EQ(WriteNumberItem(note, "N", 1), kOk);
  // A non-text item is not converted; the append fails with kWrongDataType.
  EXPECT_EQ(AppendTextEntry(note, "N", "x", 1), kWrongDataType);
}

TEST_F(NotesTest, AListGrownEntryByEntryReadsTheSameEveryWay) {
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    expected.push_back("CN=Attendee " + std::to_string(i) + "/O=Acme");
    ASSERT_EQ(AppendTextEntry(note, "RequiredAttendees", expected.back(), 1), kOk);
    if (i % 97 == 0) {  // reads between appends see every entry so far, raw or typed
      // Growing entry by entry must leave the same bytes as encoding the whole list at once; with
      // i % 97 this is checked after entries 0, 97, 194 and 291.
      EXPECT_EQ(RawValue("RequiredAttendees"), WithDataType(kTypeTextList, *EncodeTextList(expected)));
      // Index i is the entry appended just now.
      EXPECT_EQ(ReadTextEntry(note, "RequiredAttendees", static_cast<uint16_t>(i), 100),
                expected.back());
    }
  }
  EXPECT_EQ(CountTextEntries(note, "RequiredAttendees"), 300);
  EXPECT_EQ(RawValue("RequiredAttendees"), WithDataType(kTypeTextList, *EncodeTextList(expected)));
  ASSERT_EQ(WriteTextItem(note, "RequiredAttendees", "replaced"), kOk);  // drops what was grown
  ASSERT_EQ(AppendTextEntry(note, "RequiredAttendees", "more", 1), kOk);
  // Only "replaced" and "more" remain.
  EXPECT_EQ(CountTextEntries(note, "RequiredAttendees"), 2);
  EXPECT_EQ(ReadTextEntry(note, "RequiredAttendees", 0, 100), "replaced");
}

TEST_F(NotesTest, AListStopsAtSixteenBitsOfEntriesAndOfLength) {
  // 65535 is the largest 16-bit count, so one more append is refused and the count stays.
  for (int i = 0; i < 65535; ++i) ASSERT_EQ(AppendTextEntry(note, "L", "x", 1), kOk);
  EXPECT_EQ(AppendTextEntry(note, "L", "x", 1), kBadArgument);
  EXPECT_EQ(CountTextEntries(note, "L"), 65535);
  // A 65536-byte entry is longer than a 16-bit length allows, so it is refused even as the first
  // entry of a new item.
  EXPECT_EQ(AppendTextEntry(note, "M", std::string(65536, 'y'), 1), kBadArgument);
  EXPECT_EQ(AppendTextEntry(note, "L2", "a", 1), kOk);
  EXPECT_EQ(AppendTextEntry(note, "L2", std::string(65536, 'y'), 1), kBadArgument);
  // The refused append leaves the one-entry list as it was.
  EXPECT_EQ(CountTextEntries(note, "L2"), 1);
}

TEST_F(NotesTest, ValuesThatBreakTheirLayoutAreRefused) {
  // Four bytes are shorter than the 8 bytes a timestamp takes in the time-list layout above.
  const std::byte shortTime[4] = {};
  const std::byte badList[] = {std::byte{2}, std::byte{0}, std::byte{9}, std::byte{0}};
  EXPECT_EQ(WriteItem(note, 0, "T", kTypeTime, shortTime), kWrongDataType);
  EXPECT_EQ(AppendItem(note, 0, "L", kTypeTextList, badList), kWrongDataType);
  EXPECT_EQ(AppendItem(note, 0, "F", kTypeFile, shortTime), kWrongDataType);
  // An empty name is kBadArgument, not a layout error.
  EXPECT_EQ(WriteItem(note, 0, "", kTypeText, {}), kBadArgument);
  // None of the refused writes leaves an item behind.
  EXPECT_EQ(ItemNames(), std::vector<std::string>{});
}

TEST_F(NotesTest, CopiedFileItemsBringTheirBytesToAnotherDatabase) {
  const std::string content = "attached bytes";
  uint32_t object = 0;
  ASSERT_EQ(StoreObject(database, AsBytes(content), object), kOk);
  // The 14 equals the length of "attached bytes".
  ASSERT_EQ(AppendItem(note, 0, "$FILE", kTypeFile, *EncodeFile({object, 14, "a.txt"})), kOk);
  // The note is in a second database, which does not hold the object yet.
  const NoteHandle other = NewNote(NewDatabase());
  ItemInfo info;
  ASSERT_EQ(FindItem(note, "$FILE", info), kOk);
  ASSERT_EQ(CopyItem(other, note, info.item), kOk);
  // Copying twice gives two $FILE items in the other note, as checked at the end.
  ASSERT_EQ(CopyItem(other, note, info.item), kOk);

  ItemInfo copy;
  ASSERT_EQ(FindItem(other, "$FILE", copy), kOk);
  const auto file = DecodeFile(std::span(LockMemory(copy.value), copy.valueLength).subspan(2));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->name, "a.txt");
  MemHandle block = 0;
  // The id comes from the copied value and the read goes to the other note's database, so the copy
  // must have brought the bytes there under that id.
  ASSERT_EQ(VDBDbReadObject(NoteDatabase(other), file->objectId, 0, 0xFFFFFFFF, block), kOk);
  EXPECT_EQ(AsText(std::span(LockMemory(block), MemorySize(block))), content);
  EXPECT_EQ(FindNextItem(other, "$FILE", copy.item, copy), kOk);
}

TEST_F(NotesTest, EveryItemOperationChecksItsHandles) {
  // Every call below gets the closed handle.
  ASSERT_EQ(CloseNote(note), kOk);
  ItemInfo info;
  std::string name;
  uint16_t flags = 0;
  EXPECT_EQ(FindItem(note, {}, info), kInvalidHandle);
  EXPECT_EQ(FindNextItem(note, {}, 1, info), kInvalidHandle);
  EXPECT_EQ(QueryItem(note, 1, name, flags, info), kInvalidHandle);
  EXPECT_EQ(WriteTextItem(note, "A", "x"), kInvalidHandle);
  EXPECT_EQ(AppendTextEntry(note, "A", "x", 1), kInvalidHandle);
  EXPECT_EQ(CopyItem(note, note, 1), kInvalidHandle);
  EXPECT_EQ(DeleteItem(note, "A"), kInvalidHandle);
  // A handle already closed cannot be closed again.
  EXPECT_EQ(CloseNote(note), kInvalidHandle);
  // Calls without a status give zero or empty results for a closed note.
  EXPECT_EQ(NoteDatabase(note), 0u);
  EXPECT_EQ(ReadTextItem(note, "A", 10), "");
  EXPECT_EQ(CountTextEntries(note, "A"), 0);
  const NoteHandle other = NewNote(database);
  // With a valid note, an unknown item id is kItemNotFound, not kInvalidHandle.
  EXPECT_EQ(QueryItem(other, 12345, name, flags, info), kItemNotFound);
}

}  // namespace
}  // namespace platform::testing

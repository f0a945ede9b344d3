// Databases: objects read whole or in part, universal ids, note identity and saving.

#include "platform/item_values.h"
#include "support/platform_fixture.h"

namespace platform::testing {
namespace {

// Fixture that opens a fresh database for each test through NewDatabase, after the base fixture's
// own SetUp has run.
class DatabasesTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    database = NewDatabase();
  }
  // Reads a slice of a stored object into a new block and copies that block's bytes out as text.
  // The block size comes from MemorySize, so a read that was clipped shows up as shorter text. The
  // block is freed here, so no test that uses this helper leaves a caller block behind.
  std::string ReadObject(uint32_t object, uint32_t offset, uint32_t length) {
    MemHandle block = 0;
    EXPECT_EQ(VDBDbReadObject(database, object, offset, length, block), kOk);
    std::string text(AsText(std::span(LockMemory(block), MemorySize(block))));
    EXPECT_EQ(FreeMemory(block), kOk);
    return text;
  }
  DbHandle database = 0;
};

TEST_F(DatabasesTest, AnObjectReadsIntoABlockOfExactlyItsBytes) {
  uint32_t object = 0;
  ASSERT_EQ(StoreObject(database, AsBytes("KVT text"), object), kOk);
  // A length of 0xFFFFFFFF reads to the end of the object, which holds eight bytes.
  EXPECT_EQ(ReadObject(object, 0, 0xFFFFFFFF), "KVT text");
  // Offset 4 with length 3 gives bytes 4, 5 and 6.
  EXPECT_EQ(ReadObject(object, 4, 3), "tex");
  // A length running past the end is clipped: offset 4 plus 100 asks beyond 8 bytes, so only the
  // last four come back.
  EXPECT_EQ(ReadObject(object, 4, 100), "text");
  // An offset equal to the size (8) is allowed and gives an empty block. Offset 9, just below, is
  // past the end and refused.
  EXPECT_EQ(ReadObject(object, 8, 0xFFFFFFFF), "");
  MemHandle block = 0;
  EXPECT_EQ(VDBDbReadObject(database, object, 9, 1, block), kBadArgument);
  // Object + 1 names nothing stored; database + 1000 names no open database.
  EXPECT_EQ(VDBDbReadObject(database, object + 1, 0, 1, block), kObjectNotFound);
  EXPECT_EQ(VDBDbReadObject(database + 1000, object, 0, 1, block), kInvalidHandle);
  ASSERT_EQ(DeleteObject(database, object), kOk);
  // After deletion the same object id is no longer found.
  EXPECT_EQ(VDBDbReadObject(database, object, 0, 1, block), kObjectNotFound);
  // Every block made by a successful read was freed by ReadObject, and the failed reads made none.
  EXPECT_EQ(CallerBlockCount(), 0u);
}

TEST_F(DatabasesTest, UniqueIdsAreDistinct) {
  NoteIdentity a, b;
  ASSERT_EQ(NewUniqueId(database, a), kOk);
  ASSERT_EQ(NewUniqueId(database, b), kOk);
  EXPECT_NE(a.id, b.id);
  EXPECT_NE(UniversalIdText(a.id), UniversalIdText(b.id));
  // A database handle of 0 is refused.
  EXPECT_EQ(NewUniqueId(0, a), kInvalidHandle);
}

TEST_F(DatabasesTest, IdentityIsSetWithSelectorTwo) {
  const NoteHandle note = NewNote(database);
  NoteIdentity identity;
  // The identity is made by hand, with only words 0 and 3 set.
  identity.id.words[0] = 1;
  identity.id.words[3] = 4;
  // Selector 1 is refused. Only kNoteIdentitySelector sets the identity, and GetNoteHeader then
  // returns the same id.
  EXPECT_EQ(SetNoteHeader(note, 1, identity), kBadArgument);
  ASSERT_EQ(SetNoteHeader(note, kNoteIdentitySelector, identity), kOk);
  NoteIdentity read;
  ASSERT_EQ(GetNoteHeader(note, read), kOk);
  EXPECT_EQ(read.id, identity.id);
}

TEST_F(DatabasesTest, SavingNeverReplacesAnotherNoteWithTheSameIdentity) {
  const NoteHandle first = NewNote(database);
  ASSERT_EQ(WriteTextItem(first, "Topic", "first"), kOk);
  ASSERT_EQ(SaveNote(first, 1), kOk);
  ASSERT_EQ(WriteTextItem(first, "Topic", "first, changed"), kOk);
  ASSERT_EQ(SaveNote(first, 1), kOk);  // the same note again: an update

  NoteIdentity identity;
  ASSERT_EQ(GetNoteHeader(first, identity), kOk);
  const NoteHandle second = NewNote(database);
  ASSERT_EQ(WriteTextItem(second, "Topic", "second"), kOk);
  // The second note takes the first note's identity, so its save must not overwrite the stored
  // first note.
  ASSERT_EQ(SetNoteHeader(second, kNoteIdentitySelector, identity), kOk);
  EXPECT_EQ(SaveNote(second, 1), kDuplicateNote);

  ASSERT_EQ(CloseNote(first), kOk);
  NoteHandle stored = 0;
  // The stored form opened by id carries the first note's second save. The refused save of the
  // second note changed nothing.
  ASSERT_EQ(OpenStoredNote(database, identity.id, stored), kOk);
  EXPECT_EQ(ReadTextItem(stored, "Topic", 100), "first, changed");
  EXPECT_EQ(OpenStoredNote(database, UniversalId{}, stored), kObjectNotFound);
}

TEST_F(DatabasesTest, ClosingADatabaseClosesItsNotes) {
  const NoteHandle note = NewNote(database);
  // A note still open when its database closes is detached: NoteDatabase gives 0. The database
  // handle is dead afterwards, both for a second close and for new notes.
  ASSERT_EQ(CloseDatabase(database), kOk);
  EXPECT_EQ(NoteDatabase(note), 0u);
  EXPECT_EQ(CloseDatabase(database), kInvalidHandle);
  NoteHandle another = 0;
  EXPECT_EQ(CreateNote(database, another), kInvalidHandle);
}

TEST_F(DatabasesTest, EachDatabaseCountsAndClosesOnlyItsOwnNotes) {
  const DbHandle other = NewDatabase();
  const NoteHandle kept = NewNote(other);
  NoteIdentity identity;
  ASSERT_EQ(GetNoteHeader(kept, identity), kOk);
  // Kept is saved so that its identity can be opened again as a second open note, reopened.
  ASSERT_EQ(SaveNote(kept, 0), kOk);
  NoteHandle reopened = 0;
  ASSERT_EQ(OpenStoredNote(other, identity.id, reopened), kOk);
  const NoteHandle first = NewNote(database);
  const NoteHandle second = NewNote(database);
  // Each count covers only that database's open notes: first and second here, kept and reopened in
  // other.
  EXPECT_EQ(OpenNoteCount(database), 2u);
  EXPECT_EQ(OpenNoteCount(other), 2u);

  ASSERT_EQ(CloseNote(first), kOk);
  EXPECT_EQ(OpenNoteCount(database), 1u);
  // Closing database detaches only its remaining note, second. Other's two notes keep their
  // database and their count.
  ASSERT_EQ(CloseDatabase(database), kOk);
  EXPECT_EQ(NoteDatabase(second), 0u);
  EXPECT_EQ(OpenNoteCount(database), 0u);
  EXPECT_EQ(NoteDatabase(kept), other);
  EXPECT_EQ(NoteDatabase(reopened), other);
  EXPECT_EQ(OpenNoteCount(other), 2u);
  // Closing other detaches both of its notes, including the one opened from its stored form.
  ASSERT_EQ(CloseDatabase(other), kOk);
  EXPECT_EQ(NoteDatabase(kept), 0u);
  EXPECT_EQ(NoteDatabase(reopened), 0u);
}

}  // namespace
}  // namespace platform::testing

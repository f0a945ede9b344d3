// The mail box: a message built, saved (deposited) and read back; unsaved messages discarded.

#include <cstdio>
#include <fstream>

#include "platform/item_values.h"
#include "platform/json/note_json.h"
#include "support/platform_fixture.h"
#include "support/temporary_directory.h"

namespace platform::testing {
namespace {

// Fixture with helpers that build name lists, write a file to attach into a temporary directory
// held for the fixture's life, and find the object a message's file item names.
class MailBoxTest : public PlatformTest {
 protected:
  // Builds a name list from the texts and returns its handle; the caller frees it. The list comes
  // back from NewNameList with an address and is unlocked before entries are added. Size is
  // updated through the reference and is passed on to the mail calls.
  MemHandle List(std::initializer_list<const char*> texts, uint16_t& size) {
    MemHandle list = 0;
    std::byte* address = nullptr;
    EXPECT_EQ(NewNameList(list, address, size), kOk);
    UnlockMemory(list);
    for (const char* text : texts) {
      // Each entry goes at the position given by the current entry count, so entries keep the
      // order given. Each LockMemory here is matched by the UnlockMemory that follows.
      EXPECT_EQ(AddNameListEntry(list, size, CountNameListEntries(LockMemory(list)), text), kOk);
      UnlockMemory(list);
    }
    return list;
  }

  // A KVT file to attach, "KVT_VERSION 1" and CR LF (base64 "S1ZUX1ZFUlNJT04gMQ0K").
  std::string FileToAttach() {
    // The path lies inside directory_, so the file is gone when the fixture is.
    const std::string path = directory_.Path() + "/kalbook.kvt";
    // The temporary stream is closed at the end of this statement, so the 15 bytes are on disk
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << "KVT_VERSION 1\r\n";
    return path;
  }

  // The object of the mail box's database that a message's "$FILE" item names.
  static uint32_t AttachedObject(NoteHandle message) {
    ItemInfo file;
    EXPECT_EQ(FindItem(message, "$FILE", file), kOk);
    // LockMemory is called twice, once for the start and once for the end pointer, so the block is
    // unlocked twice below. The bytes are copied before that.
    const Bytes raw(LockMemory(file.value), LockMemory(file.value) + file.valueLength);
    UnlockMemory(file.value);
    UnlockMemory(file.value);
    // The first two bytes of the value are skipped before the rest is decoded as a file record,
    // whose objectId is returned.
    return DecodeFile(std::span(raw).subspan(2))->objectId;
  }

 private:
  ScopedTemporaryDirectory directory_;
};

TEST_F(MailBoxTest, AMessageIsBuiltSavedAndReadBack) {
  const std::string path = FileToAttach();
  MailBoxHandle box = 0;
  ASSERT_EQ(OpenMailBox("mail.box", box), kOk);
  NoteHandle message = 0;
  ASSERT_EQ(CreateMailMessage(box, message), kOk);
  // The posted date is given as encoded time bytes. The expected JSON shows it as text in the
  // server's zone.
  const Bytes posted = EncodeTime(Timestamp{3240000u, 2461390u});
  ASSERT_EQ(AddMailHeader(message, 5, posted), kOk);
  ASSERT_EQ(AddMailHeader(message, 11, AsBytes("Memo")), kOk);
  ASSERT_EQ(AddMailHeader(message, 2, AsBytes("CN=Anna Berg/O=Acme")), kOk);
  uint16_t size = 0;
  // One list serves both as recipients and as header list 0. The JSON below shows the same two
  // names under both Recipients and SendTo.
  const MemHandle agents = List({"CN=kal-agent/O=Acme", "CN=other/O=Acme"}, size);
  ASSERT_EQ(AddMailRecipients(message, agents, size), kOk);
  ASSERT_EQ(AddMailHeaderList(message, 0, agents, size), kOk);
  ASSERT_EQ(AddMailHeader(message, 3, AsBytes("Plan review")), kOk);
  ASSERT_EQ(AttachFileToMail(message, path, "c:kalbook.kvt"), kOk);
  std::remove(path.c_str());  // read when attached: the file is no longer needed
  ASSERT_EQ(SaveNote(message, 1), kOk);
  ASSERT_EQ(CloseMailBox(box), kOk);
  // The list is a caller block and stays the test's to free after the box is closed.
  ASSERT_EQ(FreeMemory(agents), kOk);

  const auto messages = MailBoxMessages();
  ASSERT_EQ(messages.size(), 1u);
  // The deposited message is read back as JSON. Its items appear in the order they were added, and
  // the file's 15 bytes are held inside the message.
  const nlohmann::json json = json::NoteToJson(messages[0]);
  const nlohmann::json expected = nlohmann::json::parse(R"([
    {"name": "PostedDate", "type": "time", "value": "2026-12-15T10:00:00+01:00"},
    {"name": "Form", "type": "text", "value": "Memo"},
    {"name": "From", "type": "text", "value": "CN=Anna Berg/O=Acme"},
    {"name": "Recipients", "type": "textlist", "value": ["CN=kal-agent/O=Acme", "CN=other/O=Acme"]},
    {"name": "SendTo", "type": "textlist", "value": ["CN=kal-agent/O=Acme", "CN=other/O=Acme"]},
    {"name": "Subject", "type": "text", "value": "Plan review"},
    {"name": "$FILE", "type": "file",
     "value": {"name": "c:kalbook.kvt", "size": 15, "base64": "S1ZUX1ZFUlNJT04gMQ0K"}}
  ])");
  EXPECT_EQ(json["items"], expected);
}

// Only saved messages are deposited. Saving again replaces the earlier deposit, and closing the
// box discards what was never saved.
TEST_F(MailBoxTest, ClosingTheMailBoxDiscardsUnsavedMessages) {
  MailBoxHandle box = 0;
  ASSERT_EQ(OpenMailBox("mail.box", box), kOk);
  NoteHandle saved = 0, unsaved = 0;
  ASSERT_EQ(CreateMailMessage(box, saved), kOk);
  ASSERT_EQ(CreateMailMessage(box, unsaved), kOk);
  ASSERT_EQ(AddMailHeader(saved, 3, AsBytes("first")), kOk);
  ASSERT_EQ(SaveNote(saved, 1), kOk);
  ASSERT_EQ(AddMailHeader(saved, 3, AsBytes("second")), kOk);
  ASSERT_EQ(SaveNote(saved, 1), kOk);  // saved again: the deposit is updated, not doubled
  ASSERT_EQ(AddMailHeader(unsaved, 3, AsBytes("never sent")), kOk);
  ASSERT_EQ(CloseMailBox(box), kOk);

  // The unsaved note is detached, and the closed box handle can no longer make messages.
  EXPECT_EQ(NoteDatabase(unsaved), 0u);
  EXPECT_EQ(CreateMailMessage(box, unsaved), kInvalidHandle);
  const auto messages = MailBoxMessages();
  ASSERT_EQ(messages.size(), 1u);
  // Header 3 is read back as Subject, with the text of the second save.
  EXPECT_EQ(ReadTextItem(messages[0], "Subject", 100), "second");
}

// With a delivery callback set, each saved message is handed to it and not kept. Its attached
// object goes with it, and no caller blocks are left over. Clearing the callback makes the box
// keep messages again.
TEST_F(MailBoxTest, DeliveredMailIsHandedOnAndNotKept) {
  const std::string path = FileToAttach();
  std::vector<std::string> delivered;
  SetMailDelivery([&](NoteHandle message) {
    delivered.push_back(ReadTextItem(message, "Subject", 100));
  });
  // Baseline, so that only blocks made inside the loop count.
  const uint32_t blocksBefore = CallerBlockCount();
  DbHandle mailDatabase = 0;
  uint32_t attachedObject = 0;
  for (const char* subject : {"first", "second"}) {
    MailBoxHandle box = 0;
    ASSERT_EQ(OpenMailBox("mail.box", box), kOk);
    NoteHandle message = 0;
    ASSERT_EQ(CreateMailMessage(box, message), kOk);
    ASSERT_EQ(AddMailHeader(message, 3, AsBytes(subject)), kOk);
    ASSERT_EQ(AttachFileToMail(message, path, "c:kalbook.kvt"), kOk);
    // The object id is taken before saving, because the delivered message is not kept to look it
    // up afterwards.
    attachedObject = AttachedObject(message);
    ASSERT_EQ(SaveNote(message, 1), kOk);
    mailDatabase = NoteDatabase(message);
    ASSERT_EQ(CloseMailBox(box), kOk);
    // Closing the box leaves no open note in the mail database.
    EXPECT_EQ(OpenNoteCount(mailDatabase), 0u);
  }
  EXPECT_EQ(delivered, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(MailBoxMessages().empty());
  EXPECT_EQ(CallerBlockCount(), blocksBefore);
  MemHandle read = 0;  // the attached file went with the message
  // Only the last loop's object is checked, and it no longer exists after delivery.
  EXPECT_EQ(VDBDbReadObject(mailDatabase, attachedObject, 0, 0xFFFFFFFF, read), kObjectNotFound);

  SetMailDelivery({});  // kept again, with its file
  MailBoxHandle box = 0;
  ASSERT_EQ(OpenMailBox("mail.box", box), kOk);
  NoteHandle message = 0;
  ASSERT_EQ(CreateMailMessage(box, message), kOk);
  ASSERT_EQ(AttachFileToMail(message, path, "c:kalbook.kvt"), kOk);
  ASSERT_EQ(SaveNote(message, 1), kOk);
  ASSERT_EQ(CloseMailBox(box), kOk);
  ASSERT_EQ(MailBoxMessages().size(), 1u);
  EXPECT_EQ(json::NoteToJson(MailBoxMessages()[0])["items"][0]["value"]["base64"],
            "S1ZUX1ZFUlNJT04gMQ0K");
  // The callback was not called for the message kept after it was cleared.
  EXPECT_EQ(delivered.size(), 2u);
}

// Each refusal leaves the message unsaved, so nothing is deposited.
TEST_F(MailBoxTest, BadHeadersListsAndFilesAreRefused) {
  MailBoxHandle box = 0;
  EXPECT_EQ(OpenMailBox("other.box", box), kObjectNotFound);
  ASSERT_EQ(OpenMailBox("mail.box", box), kOk);
  NoteHandle message = 0;
  ASSERT_EQ(CreateMailMessage(box, message), kOk);
  // Header 5, which takes encoded time bytes in the first test, refuses five bytes of text.
  EXPECT_EQ(AddMailHeader(message, 5, AsBytes("short")), kBadArgument);
  EXPECT_EQ(AddMailHeader(message, 7, AsBytes("x")), kBadArgument);
  uint16_t size = 0;
  const MemHandle list = List({"a"}, size);
  EXPECT_EQ(AddMailHeaderList(message, 3, list, size), kBadArgument);
  // A size ten bytes larger than the list is refused, as is a list handle of 0.
  EXPECT_EQ(AddMailRecipients(message, list, static_cast<uint16_t>(size + 10)), kBadArgument);
  EXPECT_EQ(AddMailRecipients(message, 0, size), kInvalidHandle);
  EXPECT_EQ(AttachFileToMail(message, "/nonexistent/file", "c:x"), kFileError);
  ItemInfo info;
  // An empty item name finds no item.
  EXPECT_EQ(FindItem(message, {}, info), kItemNotFound);
  EXPECT_TRUE(MailBoxMessages().empty());
}

// The file is read whole however long it is; a path that names no readable file (a directory)
// attaches nothing.
TEST_F(MailBoxTest, AnAttachedFileIsReadWholeOrNotAtAll) {
  // A directory of the test's own, separate from the fixture's.
  ScopedTemporaryDirectory directory;
  const std::string path = directory.Path() + "/kalbook.kvt";
  std::string text;
  // Lines are added until the text holds at least 70000 bytes, more than a uint16_t can count.
  for (int i = 0; text.size() < 70000; ++i) text += "3:" + std::to_string(i) + ":Anna Berg\r\n";
  std::ofstream(path, std::ios::binary) << text;
  MailBoxHandle box = 0;
  ASSERT_EQ(OpenMailBox("mail.box", box), kOk);
  NoteHandle message = 0;
  ASSERT_EQ(CreateMailMessage(box, message), kOk);
  // A directory path gives kFileError and adds no $FILE item, as the FindItem below shows.
  EXPECT_EQ(AttachFileToMail(message, directory.Path(), "c:x"), kFileError);
  ItemInfo file;
  EXPECT_EQ(FindItem(message, "$FILE", file), kItemNotFound);
  ASSERT_EQ(AttachFileToMail(message, path, "c:kalbook.kvt"), kOk);
  ASSERT_EQ(FindItem(message, "$FILE", file), kOk);
  const Bytes raw(LockMemory(file.value), LockMemory(file.value) + file.valueLength);
  UnlockMemory(file.value);
  UnlockMemory(file.value);
  const auto attached = DecodeFile(std::span(raw).subspan(2));
  ASSERT_TRUE(attached);
  MemHandle read = 0;
  // The object is read whole, and it must equal the written text byte for byte.
  ASSERT_EQ(VDBDbReadObject(NoteDatabase(message), attached->objectId, 0, 0xFFFFFFFF, read), kOk);
  const std::byte* bytes = LockMemory(read);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), MemorySize(read)), text);
  UnlockMemory(read);
  EXPECT_EQ(FreeMemory(read), kOk);
  EXPECT_EQ(CloseMailBox(box), kOk);
}

// A message's file stays while any note names it: the message, its deposited copy, its stored
// form, a note opened from that; it goes with the last of them.
TEST_F(MailBoxTest, AnAttachedFileGoesWithTheLastNoteThatNamesIt) {
  // Three messages, each with its own object for the same file, follow three paths: saved, left
  // unsaved, and emptied of its file item.
  const std::string path = FileToAttach();
  MailBoxHandle box = 0;
  ASSERT_EQ(OpenMailBox("mail.box", box), kOk);
  // Makes a message in the box, attaches the file and returns the new object's id.
  auto attach = [&](NoteHandle& message) {
    EXPECT_EQ(CreateMailMessage(box, message), kOk);
    EXPECT_EQ(AttachFileToMail(message, path, "c:kalbook.kvt"), kOk);
    return AttachedObject(message);
  };
  NoteHandle kept = 0, unsaved = 0, emptied = 0;
  const uint32_t keptFile = attach(kept);
  const uint32_t unsavedFile = attach(unsaved);
  const uint32_t emptiedFile = attach(emptied);
  const DbHandle database = NoteDatabase(kept);
  // True when the object can still be read. A successful read's block is freed, so checking leaves
  // no caller block.
  auto exists = [&](uint32_t object) {
    MemHandle read = 0;
    const bool found = VDBDbReadObject(database, object, 0, 0xFFFFFFFF, read) == kOk;
    if (found) FreeMemory(read);
    return found;
  };
  ASSERT_EQ(SaveNote(kept, 1), kOk);
  NoteIdentity identity;
  ASSERT_EQ(GetNoteHeader(kept, identity), kOk);
  // Deleting the only item that names the object removes the object at once.
  ASSERT_EQ(DeleteItem(emptied, "$FILE"), kOk);
  EXPECT_FALSE(exists(emptiedFile));  // no note names it any more
  ASSERT_EQ(CloseMailBox(box), kOk);
  // Closing the box discards the unsaved message, and its object with it.
  EXPECT_FALSE(exists(unsavedFile));
  EXPECT_TRUE(exists(keptFile));  // its deposited copy and its stored form name it

  NoteHandle opened = 0;
  // Opening and closing a note from the stored form leaves the object alone, because the deposited
  // copy still names it.
  ASSERT_EQ(OpenStoredNote(database, identity.id, opened), kOk);
  ASSERT_EQ(CloseNote(opened), kOk);
  EXPECT_TRUE(exists(keptFile));
  // Items[0] is the file item, since the kept message has no other item.
  EXPECT_EQ(json::NoteToJson(MailBoxMessages()[0])["items"][0]["value"]["base64"],
            "S1ZUX1ZFUlNJT04gMQ0K");
}

// Writing header 0 a second time replaces the first value, so SendTo holds one entry with the
// later name.
TEST_F(MailBoxTest, HeadersWrittenAgainAreReplaced) {
  MailBoxHandle box = 0;
  ASSERT_EQ(OpenMailBox("mail.box", box), kOk);
  NoteHandle message = 0;
  ASSERT_EQ(CreateMailMessage(box, message), kOk);
  ASSERT_EQ(AddMailHeader(message, 0, AsBytes("CN=One/O=Acme")), kOk);
  ASSERT_EQ(AddMailHeader(message, 0, AsBytes("CN=Two/O=Acme")), kOk);
  EXPECT_EQ(CountTextEntries(message, "SendTo"), 1);
  EXPECT_EQ(ReadTextItem(message, "SendTo", 100), "CN=Two/O=Acme");
}

}  // namespace
}  // namespace platform::testing

// Fuzz target of Kal21KvtToMeetingNotice: any bytes, attached to a mail note as a Kalvero client
// attaches its KVT text, through the exported entry point and the real platform. What must hold:
// the result is 0 or 2; a converted note is a meeting notice; nothing goes to "mail.box"; no
// temporary file is left; every item of the note can be read back.

#include <span>
#include <string>

#include "fuzz_host.h"
#include "module/entry_points.h"
#include "platform/item_values.h"
#include "platform/json/note_json.h"

namespace kvt::fuzz {
namespace {

constexpr uint32_t kConverted = 0;
constexpr uint32_t kSendAsMail = 2;
constexpr int32_t kEveryStep = 3;

// The mail note with the bytes attached; its "$FILE" item.
platform::ItemInfo AttachedNote(std::span<const std::byte> bytes, platform::DbHandle& database,
                                platform::NoteHandle& note) {
  uint32_t objectId = 0;
  platform::ItemInfo info;
  if (platform::CreateDatabase(database) != platform::kOk ||
      platform::StoreObject(database, bytes, objectId) != platform::kOk ||
      platform::CreateNote(database, note) != platform::kOk) {
    Violation("cannot set up the mail note");
  }
  const auto file = platform::EncodeFile(
      {objectId, static_cast<uint32_t>(bytes.size()), std::string("kalbook.kvt")});
  if (!file ||
      platform::AppendItem(note, 0, "$FILE", platform::kTypeFile, *file) != platform::kOk ||
      platform::FindItem(note, "$FILE", info) != platform::kOk) {
    Violation("cannot attach the text");
  }
  return info;
}

void CheckKvtToNotice(std::span<const std::byte> bytes) {
  StartCall();
  platform::DbHandle database = 0;
  platform::NoteHandle note = 0;
  const platform::ItemInfo attachment = AttachedNote(bytes, database, note);

  const uint32_t result =
      Kal21KvtToMeetingNotice(0, 0, attachment.value, 0, note, database, kEveryStep);

  if (result != kConverted && result != kSendAsMail) {
    Violation("result " + std::to_string(result));
  }
  if (!platform::MailBoxMessages().empty()) Violation("a message was deposited in mail.box");
  ExpectNoTemporaryFile();
  if (result == kConverted) {
    if (platform::ReadTextItem(note, "Form", 20) != "Notice") {
      Violation("a converted note has no Form \"Notice\"");
    }
    if (platform::ReadTextItem(note, "NoticeType", 5).empty()) {
      Violation("a converted note has no NoticeType");
    }
  }
  try {
    platform::json::NoteToJson(note);
  } catch (const std::exception& e) {
    Violation(std::string("the note cannot be read back: ") + e.what());
  }
}

}  // namespace
}  // namespace kvt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvt::fuzz::CheckKvtToNotice(std::as_bytes(std::span(data, size)));
  return 0;
}

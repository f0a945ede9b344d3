#pragma once

// Meeting notices converted through the driver of Kal21MeetingNoticeToKvt, and what the
// conversion leaves: the host's recipient list, the mail box, the log, temporary files.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "module/module_state.h"
#include "module/notice_to_kvt_driver.h"
#include "notice_to_kvt/notice_builder.h"
#include "support/notice_view.h"
#include "support/temporary_directory.h"

namespace kvt::testing {

constexpr std::string_view kKvtAttachment = "c:kalbook.kvt";

// The bytes of the message's attached file of that name; none when it has no such file.
inline std::optional<std::string> AttachedFile(platform::NoteHandle message,
                                               std::string_view name) {
  platform::ItemInfo info;
  for (auto status = platform::FindItem(message, "$FILE", info); status == platform::kOk;
       status = platform::FindNextItem(message, "$FILE", info.item, info)) {
    const std::byte* value = platform::LockMemory(info.value);
    const auto file = platform::DecodeFile({value + 2, info.valueLength - 2});
    platform::UnlockMemory(info.value);
    if (!file || file->name != name) continue;
    platform::MemHandle block = 0;
    if (platform::VDBDbReadObject(platform::NoteDatabase(message), file->objectId, 0, 0xFFFFFFFF,
                                  block) != platform::kOk) {
      return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const char*>(platform::LockMemory(block));
    std::string contents(bytes, platform::MemorySize(block));
    platform::UnlockMemory(block);
    platform::FreeMemory(block);
    return contents;
  }
  return std::nullopt;
}

class NoticeToKvtTest : public NoticeInTest {
 protected:
  void SetUp() override { StartFresh(); }

  // A fresh platform, as every notice test starts, and a fresh module state; a fault sweep
  // starts so again for every fault it injects.
  void StartFresh() {
    NoticeInTest::SetUp();
    ResetModuleStateForTesting();
    SetLogLevel(3);
  }

  static constexpr uint32_t kUntouched = 0xDEADBEEF;

  uint32_t Convert(const NoticeBuilder& notice, int32_t logLevel = 3) {
    recipientList_ = kUntouched;
    return MeetingNoticeToKvt(notice.note(), &recipientList_, logLevel);
  }
  // The entries of the list handed to the host.
  std::vector<std::string> Recipients() const {
    return NameListEntries(recipientList_).value_or(std::vector<std::string>{"(no list)"});
  }
  static std::vector<platform::NoteHandle> Mail() { return platform::MailBoxMessages(); }
  // Files left in the temporary directory.
  std::vector<std::string> TemporaryFiles() const { return temporary_.FileNames(); }

  platform::testing::ScopedTemporaryDirectory temporary_;
  uint32_t recipientList_ = 0;
};

}  // namespace kvt::testing

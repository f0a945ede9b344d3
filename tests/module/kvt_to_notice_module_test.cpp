// The module as the host loads it: a shared library whose entry points are found by name.

#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

#include "module/entry_points.h"
#include "module/kvt_to_notice_host.h"
#include "kvt_format/keyword_table.h"
#include "platform/velto_api.h"
#include "support/notice_view.h"
#include "support/source_paths.h"

namespace kvt::testing {
namespace {

using KvtToNoticeEntry = uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                      int32_t);
using NoticeToKvtEntry = uint32_t (*)(uint32_t, uint32_t*, int32_t);
using FailureTextEntry = uint32_t (*)(char*, uint32_t);
// A member function without arguments takes its object as its only argument.
using ClearEntry = void (*)(VIRTUALFILE*);

// The library is opened once per suite; RTLD_NOW resolves every symbol at load, so an unresolved
// dependency fails in SetUpTestSuite, and RTLD_LOCAL keeps its symbols reachable only through
// dlsym on this handle.
class LoadedModuleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    module_ = dlopen(KVT_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
  }
  static void TearDownTestSuite() {
    if (module_ != nullptr) dlclose(module_);
  }
  void SetUp() override {
    // A failed assertion in SetUpTestSuite does not skip the tests, so each one checks the handle
    // again before any lookup.
    ASSERT_NE(module_, nullptr);
    platform::ResetPlatform();
    platform::SetServerTimeZone("Europe/Berlin");
  }
  template <typename Function>
  static Function Find(const char* name) {
    // dlsym gives null for a name the library does not export, which each test checks before
    // calling.
    return reinterpret_cast<Function>(dlsym(module_, name));
  }

  static void* module_;
};

void* LoadedModuleTest::module_ = nullptr;

TEST_F(LoadedModuleTest, EntryPointsAreExportedByName) {
  EXPECT_NE(Find<KvtToNoticeEntry>("Kal21KvtToMeetingNotice"), nullptr);
  EXPECT_NE(Find<NoticeToKvtEntry>("Kal21MeetingNoticeToKvt"), nullptr);
  // Clear is a member function, so it is looked up by its mangled C++ name.
  EXPECT_NE(Find<ClearEntry>("_ZN11VIRTUALFILE5ClearEv"), nullptr);
  EXPECT_NE(Find<FailureTextEntry>("Kal21LastFailureText"), nullptr);
}

TEST_F(LoadedModuleTest, NothingElseOfTheModuleIsVisible) {
  // Mangled names of the module's internal functions; none of them may resolve.
  for (const char* hidden : {"_ZN3kvt18KvtToMeetingNoticeEjtjji", "_ZN3kvt5StateEv", "_ZN3kvt11ModuleSetupEv",
                             "_ZN3kvt15KvtDecomposeKvtESt17basic_string_viewIcSt11char_traitsIcEEPNS_7FailureE"}) {
    EXPECT_EQ(dlsym(module_, hidden), nullptr) << hidden;
  }
}

TEST_F(LoadedModuleTest, ConvertsAMessageThroughTheExportedEntryPoint) {
  const auto convert = Find<KvtToNoticeEntry>("Kal21KvtToMeetingNotice");
  ASSERT_NE(convert, nullptr);
  const IncomingMail mail = MakeIncomingMail(Invitation({"Anna Berg/Sales/Acme"}).str());
  // Seven arguments: two leading values, the attachment block, an offset, the note, the database
  // and the log level.
  EXPECT_EQ(convert(0, 0, mail.attachmentValue, 0, mail.note, mail.database, 1), 0u);
  const NoticeView view(mail.note);
  EXPECT_EQ(view.Value("NoticeType"), "I");
  EXPECT_EQ(view.Value("RequiredAttendees"), nlohmann::json::array({"CN=Anna Berg/OU=Sales/O=Acme"}));
  const auto log = platform::ServerLogLines();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(),
            "PXMTA: Kalvero Conversion successfully converted scheduling message to a meeting notice");
  // Only the upper 16 bits of the offset differ: they are not read.
  const IncomingMail again = MakeIncomingMail(Invitation({}).str());
  // The leading values 7 and 9 make no difference either, and 0xABCD0000 has all its lower 16 bits
  // at 0.
  EXPECT_EQ(convert(7, 9, again.attachmentValue, 0xABCD0000, again.note, again.database, 1), 0u);
}

TEST_F(LoadedModuleTest, AnUnreadableMessageIsSentAsMail) {
  const auto convert = Find<KvtToNoticeEntry>("Kal21KvtToMeetingNotice");
  ASSERT_NE(convert, nullptr);
  // A text with no KVT lines in it cannot be decomposed, so it is returned as mail.
  const IncomingMail mail = MakeIncomingMail("not a scheduling message");
  EXPECT_EQ(convert(0, 0, mail.attachmentValue, 0, mail.note, mail.database, 1), 2u);
}

TEST_F(LoadedModuleTest, TheHostCanReadWhyTheLastCallDidNotConvert) {
  const auto convert = Find<KvtToNoticeEntry>("Kal21KvtToMeetingNotice");
  const auto failureText = Find<FailureTextEntry>("Kal21LastFailureText");
  ASSERT_NE(convert, nullptr);
  ASSERT_NE(failureText, nullptr);
  const IncomingMail refused = MakeIncomingMail("0::0|1|400158896\r\n2::33\r\n");
  ASSERT_EQ(convert(0, 0, refused.attachmentValue, 0, refused.note, refused.database, 1), 2u);
  const std::string expected =
      "KVT_TYPE value 33 is outside 0 to 32 (KvtDecomposeKvt, KVT_TYPE, line 2)";
  // A null buffer of size 0 only asks for the length, which excludes the terminator.
  ASSERT_EQ(failureText(nullptr, 0), expected.size());
  char whole[128];
  EXPECT_EQ(failureText(whole, sizeof whole), expected.size());
  EXPECT_EQ(std::string(whole), expected);
  // A short buffer gets the beginning, terminated; the result still tells the whole length.
  char cut[9];
  EXPECT_EQ(failureText(cut, sizeof cut), expected.size());
  // A 9-byte buffer holds 8 characters and the terminator.
  EXPECT_EQ(std::string(cut), expected.substr(0, 8));

  const IncomingMail converted = MakeIncomingMail(Invitation({"Anna Berg/Sales/Acme"}).str());
  ASSERT_EQ(convert(0, 0, converted.attachmentValue, 0, converted.note, converted.database, 1), 0u);
  // After a conversion the failure text is empty, and the buffer gets only a terminator.
  EXPECT_EQ(failureText(whole, sizeof whole), 0u);
  EXPECT_EQ(std::string(whole), "");
}

TEST_F(LoadedModuleTest, ClearFreesTheDataBlockAndEmptiesTheFile) {
  const auto clear = Find<ClearEntry>("_ZN11VIRTUALFILE5ClearEv");
  ASSERT_NE(clear, nullptr);
  platform::MemHandle block = 0;
  ASSERT_EQ(platform::AllocateMemory(64, block), platform::kOk);
  VIRTUALFILE file;
  // leading must survive Clear; only data and size are reset.
  file.leading = 0x1234;
  file.data = platform::LockMemory(block);
  file.size = 64;
  clear(&file);
  EXPECT_EQ(file.leading, 0x1234u);
  EXPECT_EQ(file.data, nullptr);
  EXPECT_EQ(file.size, 0u);
  // A size of 0 for the handle shows the data block was freed.
  EXPECT_EQ(platform::MemorySize(block), 0u) << "the block is gone";

  // A file with a size but no data block: Clear still empties it.
  VIRTUALFILE empty;
  empty.size = 9;
  clear(&empty);
  EXPECT_EQ(empty.data, nullptr);
  EXPECT_EQ(empty.size, 0u);
}

}  // namespace
}  // namespace kvt::testing

// The meeting-notice driver: its results, its log lines, and what it hands the host.

#include <functional>

#include "module/notice_to_kvt_fixture.h"
#include "platform/fault_injection.h"

namespace kvt::testing {
namespace {

const std::string kSetUpLine = "PXMTA: Kalvero Conversion Release 1.0 running";
const std::string kIdentifyingLine =
    kLogPrefix + "identifying meeting notice to be sent as an email message";
const std::string kComposeErrorLine = kLogPrefix + "error detected in KvtComposeKvt";

using DriverTest = NoticeToKvtTest;

TEST_F(DriverTest, ResultTellsWhetherEveryRecipientIsAKalveroUser) {
  const struct {
    const char* name;
    std::vector<std::string> recipients;
    uint32_t result;
    size_t mails;
  } cases[] = {
      {"all kalvero", {kAnna, kMira}, 3, 1},
      {"some kalvero", {kAnna, kTomas}, 4, 1},
      {"none kalvero", {kTomas, kChair}, 2, 0},
      {"unknown to the address book", {"CN=Nobody/O=Elsewhere"}, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    NoticeBuilder notice = BasicNotice("I");
    notice.List("Recipients", c.recipients);
    EXPECT_EQ(Convert(notice), c.result);
    EXPECT_EQ(Mail().size(), c.mails);
  }
}

TEST_F(DriverTest, SuccessfulConversionLogsEachStep) {
  NoticeBuilder notice = BasicNotice("I");
  ASSERT_EQ(Convert(notice), 3u);
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       kSetUpLine, kLogPrefix + "found kalvero user Anna Berg/Sales/Acme",
                       kLogPrefix + "processing meeting notice for kalvero recipients",
                       kLogPrefix + "processing message with NoticeType I",
                       kLogPrefix + "processing message with apptunid " + kApptUnid,
                       kLogPrefix + "completed converting meeting notice for kalvero recipients"}));
}

TEST_F(DriverTest, LogLevelChoosesTheLinesAndTheSetUpLineComesOnce) {
  const struct {
    int32_t level;
    std::vector<std::string> first;
    std::vector<std::string> second;
  } cases[] = {
      {0, {kSetUpLine}, {}},
      {-5, {kSetUpLine}, {}},
      {1,
       {kSetUpLine, kLogPrefix + "found kalvero user Anna Berg/Sales/Acme",
        kLogPrefix + "completed converting meeting notice for kalvero recipients"},
       {kLogPrefix + "found kalvero user Anna Berg/Sales/Acme",
        kLogPrefix + "completed converting meeting notice for kalvero recipients"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    SetUp();
    NoticeBuilder notice = BasicNotice("I");
    ASSERT_EQ(Convert(notice, c.level), 3u);
    EXPECT_EQ(Log(), c.first);
    platform::ClearServerLog();
    ASSERT_EQ(Convert(notice, c.level), 3u);
    EXPECT_EQ(Log(), c.second);
  }
}

TEST_F(DriverTest, FailuresLogTheFailingStepAndTheFallback) {
  const struct {
    const char* name;
    std::function<void(NoticeBuilder&)> change;
    std::vector<std::string> log;
  } cases[] = {
      {"no kalvero recipient",
       [](NoticeBuilder& n) { n.List("Recipients", {kTomas}); },
       {kSetUpLine, kComposeErrorLine, kIdentifyingLine}},
      {"no recipients",
       [](NoticeBuilder& n) { n.Remove("Recipients"); },
       {kSetUpLine, kComposeErrorLine, kIdentifyingLine}},
      {"not decomposed",
       [](NoticeBuilder& n) { n.Text("NoticeType", "S").Text("KalStatus", "3"); },
       {kSetUpLine, kLogPrefix + "found kalvero user Anna Berg/Sales/Acme",
        kLogPrefix + "processing meeting notice for kalvero recipients",
        kLogPrefix + "processing message with NoticeType S",
        kLogPrefix + "processing status update as an email message (normal)",
        kLogPrefix + "error detected in KvtNoticeToDecomposed", kComposeErrorLine,
        kIdentifyingLine}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    NoticeBuilder notice = BasicNotice("I");
    c.change(notice);
    EXPECT_EQ(Convert(notice), 2u);
    EXPECT_EQ(Log(), c.log);
    EXPECT_TRUE(Mail().empty());
  }
}

TEST_F(DriverTest, UnopenedMailBoxLeavesTheHostsVariableAlone) {
  NoticeBuilder notice = BasicNotice("I");
  platform::InjectFault(1, "OpenMailBox");
  EXPECT_EQ(Convert(notice), 2u);
  EXPECT_EQ(recipientList_, kUntouched);
  EXPECT_EQ(Log(), (std::vector<std::string>{kSetUpLine, kComposeErrorLine, kIdentifyingLine}));
}

TEST_F(DriverTest, UndepositedMailIsNotReportedFurther) {
  NoticeBuilder notice = BasicNotice("I");
  platform::InjectFault(1, "SaveNote");
  EXPECT_EQ(Convert(notice, 1), 2u);
  EXPECT_TRUE(Mail().empty());
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       kSetUpLine, kLogPrefix + "found kalvero user Anna Berg/Sales/Acme"}));
}

TEST_F(DriverTest, HostGetsTheKalveroRecipientsInOrder) {
  NoticeBuilder notice = BasicNotice("I");
  notice.List("Recipients", {kMira, kTomas, kAnna, kMira});
  ASSERT_EQ(Convert(notice), 4u);
  EXPECT_EQ(Recipients(), (std::vector<std::string>{kMira, kAnna, kMira}));
}

TEST_F(DriverTest, KalAttendeeConfigurationIsReadOnce) {
  platform::SetConfigValue("pxmta_kalattendee", "0");
  NoticeBuilder notice = BasicNotice("I");
  ASSERT_EQ(Convert(notice), 3u);
  EXPECT_FALSE(State().settings.trackingAttendee);
}

TEST_F(DriverTest, AgentListOfThePreviousCallIsFreed) {
  NoticeBuilder notice = BasicNotice("I");
  ASSERT_EQ(Convert(notice), 3u);
  const platform::MemHandle first = State().kalveroAgentList;
  ASSERT_NE(platform::MemorySize(first), 0u);
  ASSERT_EQ(Convert(notice), 3u);
  EXPECT_NE(State().kalveroAgentList, first);
  EXPECT_EQ(platform::MemorySize(first), 0u);
  EXPECT_EQ(platform::LockMemory(first), nullptr);
}

}  // namespace
}  // namespace kvt::testing

// The meeting-notice driver: its results, its log lines, and what it hands the host.

#include <functional>

#include "module/notice_to_kvt_fixture.h"
#include "platform/fault_injection.h"
#include "support/row_name.h"

namespace kvt::testing {
namespace {

// ModuleSetup writes this line once per module state; LogLevelTest shows it only on the first
// conversion.
const std::string kSetUpLine = "PXMTA: Kalvero Conversion Release 1.0 running";
const std::string kIdentifyingLine =
    kLogPrefix + "identifying meeting notice to be sent as an email message";
// These three lines, followed by a reason line, are the log of every failed conversion in
// FailureLogTest.
const std::string kComposeErrorLine = kLogPrefix + "error detected in KvtComposeKvt";

using DriverTest = NoticeToKvtTest;

// result is the driver's return value; mails is how many scheduling mails the mail box holds
// afterwards.
struct RecipientsCase {
  const char* name;
  std::vector<std::string> recipients;
  uint32_t result;
  size_t mails;
};

class ResultTest : public NoticeToKvtTest, public ::testing::WithParamInterface<RecipientsCase> {};

TEST_P(ResultTest, TellsWhetherEveryRecipientIsAKalveroUser) {
  const RecipientsCase& c = GetParam();
  NoticeBuilder notice = BasicNotice("I");
  notice.List("Recipients", c.recipients);
  // From the rows: 3 when every recipient is a Kalvero user, 4 when only some are, and 2 when none
  // is or none is in the address book; a mail is deposited only for 3 and 4.
  EXPECT_EQ(Convert(notice), c.result);
  EXPECT_EQ(Mail().size(), c.mails);
}

INSTANTIATE_TEST_SUITE_P(
    Recipients, ResultTest,
    ::testing::Values(RecipientsCase{"all kalvero", {kAnna, kMira}, 3, 1},
                      RecipientsCase{"some kalvero", {kAnna, kTomas}, 4, 1},
                      RecipientsCase{"none kalvero", {kTomas, kChair}, 2, 0},
                      RecipientsCase{
                          "unknown to the address book", {"CN=Nobody/O=Elsewhere"}, 2, 0}),
    RowName());

TEST_F(DriverTest, SuccessfulConversionLogsEachStep) {
  NoticeBuilder notice = BasicNotice("I");
  ASSERT_EQ(Convert(notice), 3u);
  // At level 3 progress and detail lines both appear, in the order user found, notice processing,
  // notice type, appointment id, completion.
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       kSetUpLine, kLogPrefix + "found kalvero user Anna Berg/Sales/Acme",
                       kLogPrefix + "processing meeting notice for kalvero recipients",
                       kLogPrefix + "processing message with NoticeType I",
                       kLogPrefix + "processing message with apptunid " + kApptUnid,
                       kLogPrefix + "completed converting meeting notice for kalvero recipients"}));
}

struct LevelCase {
  const char* name;
  int32_t level;
  std::vector<std::string> first;
  std::vector<std::string> second;
};

class LogLevelTest : public NoticeToKvtTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LogLevelTest, ChoosesTheLinesAndTheSetUpLineComesOnce) {
  const LevelCase& c = GetParam();
  NoticeBuilder notice = BasicNotice("I");
  // The second conversion runs on the same module state, so the set-up line must not appear again;
  // the log is cleared between the runs to tell them apart.
  ASSERT_EQ(Convert(notice, c.level), 3u);
  EXPECT_EQ(Log(), c.first);
  platform::ClearServerLog();
  ASSERT_EQ(Convert(notice, c.level), 3u);
  EXPECT_EQ(Log(), c.second);
}

// Levels 0 and below log only the set-up line; level 1 adds the user found and the completion,
// without the detail lines shown at level 3.
INSTANTIATE_TEST_SUITE_P(
    Levels, LogLevelTest,
    ::testing::Values(
        LevelCase{"level 0", 0, {kSetUpLine}, {}},
        LevelCase{"negative level", -5, {kSetUpLine}, {}},
        LevelCase{"level 1",
                  1,
                  {kSetUpLine, kLogPrefix + "found kalvero user Anna Berg/Sales/Acme",
                   kLogPrefix + "completed converting meeting notice for kalvero recipients"},
                  {kLogPrefix + "found kalvero user Anna Berg/Sales/Acme",
                   kLogPrefix + "completed converting meeting notice for kalvero recipients"}}),
    RowName());

struct FailureCase {
  const char* name;
  std::function<void(NoticeBuilder&)> change;
  std::vector<std::string> log;  // the last line is the reason, at level 3 only
};

class FailureLogTest : public NoticeToKvtTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureLogTest, LogsTheFailingStepTheFallbackAndTheReason) {
  const FailureCase& c = GetParam();
  NoticeBuilder notice = BasicNotice("I");
  c.change(notice);
  // Every failure gives result 2 and leaves the mail box empty.
  EXPECT_EQ(Convert(notice), 2u);
  EXPECT_EQ(Log(), c.log);
  EXPECT_TRUE(Mail().empty());
}

const std::string kNoKalveroRecipient =
    kLogPrefix +
    "reason: no recipient of the notice is a Kalvero user in the address book (recipient "
    "screening, Recipients)";

// An absent recipient list gives the same reason as a list without Kalvero users; a status update
// with KalStatus 3 fails in the decomposer first and then reports the compose error too.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailureLogTest,
    ::testing::Values(
        FailureCase{"no kalvero recipient",
                    [](NoticeBuilder& n) { n.List("Recipients", {kTomas}); },
                    {kSetUpLine, kComposeErrorLine, kIdentifyingLine, kNoKalveroRecipient}},
        FailureCase{"no recipients",
                    [](NoticeBuilder& n) { n.Remove("Recipients"); },
                    {kSetUpLine, kComposeErrorLine, kIdentifyingLine, kNoKalveroRecipient}},
        FailureCase{"not decomposed",
                    [](NoticeBuilder& n) { n.Text("NoticeType", "S").Text("KalStatus", "3"); },
                    {kSetUpLine, kLogPrefix + "found kalvero user Anna Berg/Sales/Acme",
                     kLogPrefix + "processing meeting notice for kalvero recipients",
                     kLogPrefix + "processing message with NoticeType S",
                     kLogPrefix + "processing status update as an email message (normal)",
                     kLogPrefix + "error detected in KvtNoticeToDecomposed", kComposeErrorLine,
                     kIdentifyingLine,
                     kLogPrefix + "reason: a status update goes out as ordinary mail "
                                  "(KvtNoticeToDecomposed, KalStatus)"}}),
    RowName());

TEST_F(DriverTest, UnopenedMailBoxLeavesTheHostsVariableAlone) {
  NoticeBuilder notice = BasicNotice("I");
  platform::InjectFault(1, "OpenMailBox");
  EXPECT_EQ(Convert(notice), 2u);
  // Convert presets the host's variable to kUntouched; the value surviving shows the driver never
  // wrote it when the mail box could not be opened.
  EXPECT_EQ(recipientList_, kUntouched);
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       kSetUpLine, kComposeErrorLine, kIdentifyingLine,
                       kLogPrefix + "reason: the mail box cannot be opened: injected fault (mail "
                                    "box, mail.box)"}));
}

TEST_F(DriverTest, UndepositedMailIsNotReportedFurther) {
  NoticeBuilder notice = BasicNotice("I");
  platform::InjectFault(1, "SaveNote");
  // At level 1 a failed SaveNote still returns 2 but adds no error or reason line after the user
  // found.
  EXPECT_EQ(Convert(notice, 1), 2u);
  EXPECT_TRUE(Mail().empty());
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       kSetUpLine, kLogPrefix + "found kalvero user Anna Berg/Sales/Acme"}));
}

TEST_F(DriverTest, HostGetsTheKalveroRecipientsInOrder) {
  NoticeBuilder notice = BasicNotice("I");
  notice.List("Recipients", {kMira, kTomas, kAnna, kMira});
  ASSERT_EQ(Convert(notice), 4u);
  // Only Kalvero users are handed back, in notice order with duplicates kept: kTomas is dropped
  // and kMira appears twice.
  EXPECT_EQ(Recipients(), (std::vector<std::string>{kMira, kAnna, kMira}));
}

TEST_F(DriverTest, KalAttendeeConfigurationIsReadOnce) {
  // ModuleSetup runs inside the first conversion and reads this value into the settings; "0" is
  // the value that turns tracking off.
  platform::SetConfigValue("pxmta_kalattendee", "0");
  NoticeBuilder notice = BasicNotice("I");
  ASSERT_EQ(Convert(notice), 3u);
  EXPECT_FALSE(State().settings.trackingAttendee);
}

TEST_F(DriverTest, AgentListOfThePreviousCallIsFreed) {
  NoticeBuilder notice = BasicNotice("I");
  ASSERT_EQ(Convert(notice), 3u);
  // The memory size is the witness: nonzero while the agent list is allocated.
  const platform::MemHandle first = State().kalveroAgentList;
  ASSERT_NE(platform::MemorySize(first), 0u);
  ASSERT_EQ(Convert(notice), 3u);
  EXPECT_NE(State().kalveroAgentList, first);
  // After the second call the first list has size zero and cannot be locked, so each conversion
  // frees the previous agent list before storing its own.
  EXPECT_EQ(platform::MemorySize(first), 0u);
  EXPECT_EQ(platform::LockMemory(first), nullptr);
}

}  // namespace
}  // namespace kvt::testing

// Every platform call and every allocation of a conversion made to fail in turn: the result is
// 0 or 2, never a crash, never an exception.

#include <string>

#include <gtest/gtest.h>

#include "module/kvt_to_notice_driver.h"
#include "module/kvt_to_notice_host.h"
#include "module/module_state.h"
#include "kvt_format/keyword_table.h"
#include "platform/address_book.h"
#include "platform/fault_injection.h"
#include "platform/velto_api.h"

namespace kvt::testing {
namespace {

// An invitation from a Kalvero chair with attendees, a repeat rule and a body on two lines.
std::string FullInvitation() {
  return Invitation({"Anna Berg/Sales/Acme", "Jonas Falk/Sales/Acme", "Karl Lind"},
                    {{KVT_REPEATALGORITHM, KvtDateTime(2027, 1, 5, 9, 0) + "|" +
                                               KvtDateTime(2027, 3, 30, 9, 0) + "|1|4|1|0|1|0|2"},
                     {KVT_EVENTATTENDEE, PersonText("Bo Ek/Finance/Acme", 0, 0x100, 2,
                                                    "00258EC0002EB6FC00258ECE00317040")},
                     {KVT_BODY, std::string(100, 'b')}})
      .str();
}

// An accepting reply with the tracking attendee, and listed dates.
std::string Reply() {
  KvtText text(9);
  text.Field(KVT_SENDER, PersonText("Karl Lind")).Field(KVT_RESPONSE, "Happy to join.");
  text.Item(1)
      .Field(KVT_BODY, "Workshop")
      .Field(KVT_EVENTDATETIME, KvtDateTime(2026, 12, 17, 10, 30))
      .Field(KVT_EVENTDURATION, "60")
      .Field(KVT_EVENTUNIQUEID, UniqueIdText("Anna Berg/Sales/Acme", 2026, 12, 10, 11, 5, 30,
                                             KvtDateTime(2026, 12, 17, 10, 30)))
      .Field(KVT_REPEATCUSTOM, KvtDateTime(2027, 1, 12, 13, 0) + "|" +
                                   KvtDateTime(2027, 1, 12, 15, 0) + "|" +
                                   KvtDateTime(2027, 2, 9, 13, 0) + "|" +
                                   KvtDateTime(2027, 2, 9, 15, 0))
      .Field(KVT_MSGSTAGE, "4")
      .Field(KVT_EVENTATTENDEE, PersonText("Anna Berg/Sales/Acme", 1, 2))
      .Field(KVT_EVENTATTENDEE, PersonText("z:velto tracking#:00258ec900376f6800258ed000342f60", 4));
  return text.str();
}

// Parameterized by the function that builds the KVT text, so every message runs through both fault
// loops.
class KvtToNoticeFaultsTest : public ::testing::TestWithParam<std::string (*)()> {
 protected:
  // A fresh platform and module, the mail in place, the call count at zero.
  IncomingMail Prepare() {
    // Faults are cleared before the reset, and the mail is built before the call count is reset,
    // so the count covers only the conversion.
    platform::ClearFaults();
    platform::ResetPlatform();
    ResetModuleStateForTesting();
    platform::SetServerTimeZone("Europe/Berlin");
    platform::SetAddressBook(
        {{{"Karl Lind"}, {{"KalveroAgentName", "kal-agent/Calendar/Acme"}}}});
    const IncomingMail mail = MakeIncomingMail(GetParam()());
    platform::ResetCallCount();
    return mail;
  }
  static uint32_t Convert(const IncomingMail& mail) {
    return KvtToMeetingNotice(mail.attachmentValue, 0, mail.note, mail.database, 3);
  }
};

// A run without faults counts the platform calls of one conversion; then call n fails for each n
// up to that count, every injected failure must fire and give 0 or 2, and at least one must stop
// the conversion.
TEST_P(KvtToNoticeFaultsTest, EachPlatformCallFailingInTurn) {
  const IncomingMail clean = Prepare();
  ASSERT_EQ(Convert(clean), 0u);
  const uint64_t calls = platform::PlatformCallCount();
  ASSERT_GT(calls, 20u);
  RecordProperty("platform_calls", static_cast<int>(calls));
  int notConverted = 0;
  for (uint64_t n = 1; n <= calls; ++n) {
    const IncomingMail mail = Prepare();
    platform::InjectFault(n);
    const uint32_t result = Convert(mail);
    const bool fired = platform::FaultFired();
    platform::ClearFaults();
    // Every n is within the counted calls, so an injection that does not fire means this run took
    // another path than the clean one.
    ASSERT_TRUE(fired) << "call " << n;
    ASSERT_TRUE(result == 0 || result == 2) << "call " << n << " gave " << result;
    notConverted += result == 2;
  }
  EXPECT_GT(notConverted, 0);
}

// The number of allocations is not known beforehand: n rises until the injected failure no longer
// fires, meaning n is past the last allocation, and that run must convert.
TEST_P(KvtToNoticeFaultsTest, EachAllocationFailingInTurn) {
  int notConverted = 0;
  uint64_t n = 1;
  for (;; ++n) {
    const IncomingMail mail = Prepare();
    platform::InjectAllocationFault(n);
    const uint32_t result = Convert(mail);
    const bool fired = platform::FaultFired();
    platform::ClearFaults();
    ASSERT_TRUE(result == 0 || result == 2) << "allocation " << n << " gave " << result;
    if (!fired) {
      EXPECT_EQ(result, 0u) << "without a failure the message converts";
      break;
    }
    notConverted += result == 2;
  }
  RecordProperty("allocations", static_cast<int>(n - 1));
  // More than 10 allocations must have been failed in turn.
  EXPECT_GT(n, 10u);
  EXPECT_GT(notConverted, 0);
}

// Rows are named by comparing the function pointer with FullInvitation.
INSTANTIATE_TEST_SUITE_P(Messages, KvtToNoticeFaultsTest, ::testing::Values(&FullInvitation, &Reply),
                         [](const auto& info) {
                           return info.param == &FullInvitation ? std::string("Invitation")
                                                                : std::string("Reply");
                         });

}  // namespace
}  // namespace kvt::testing

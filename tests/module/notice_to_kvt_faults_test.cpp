// Every platform call and every allocation of a conversion made to fail in turn: the notice then
// goes out as ordinary mail (result 2) with nothing deposited, or, where the failure cannot be
// told from an absent item, as a complete scheduling mail; never a crash, never a temporary file
// left behind.

#include "module/notice_to_kvt_fixture.h"
#include "platform/fault_injection.h"

namespace kvt::testing {
namespace {

// An invitation with everything the conversion reads: two agents and a Velto recipient,
// attendees of every kind, a repeat rule with its dates, files and a reason.
NoticeBuilder FullNotice() {
  NoticeBuilder notice = BasicNotice("I");
  notice.List("Recipients", {kAnna, kMira, kTomas, kJonas})
      .List("RequiredAttendees", {kChair, kAnna, kJonas, kTomas})
      .List("OptionalAttendees", {kMira})
      .List("RequiredResources", {kProjector})
      .Text("Room", kRoom)
      .List("KalStatus", {"2", "3", "4", "2"})
      .List("KalState", {"1", "2", "", ""})
      .Text("Reason", "Planning the next quarter")
      .Text("KalRepeat", "1")
      .Time("RepeatStartDate", Local(2026, 12, 15, 10, 0))
      .Times("RepeatDates", {Local(2026, 12, 15, 10, 0), Local(2026, 12, 22, 10, 0)})
      .Text("RepeatUnit", "W")
      .Text("RepeatAdjust", "3")
      .Text("RepeatInterval", "1")
      .Text("RepeatHow", "F")
      .Number("RepeatFor", 2)
      .Text("RepeatForUnit", "W")
      .Text("RepeatWeekends", "D")
      .File("agenda.txt", "1. Figures\r\n2. Plans\r\n")
      .File("figures.csv", "q;amount\r\n4;12\r\n");
  return notice;
}

class FaultsTest : public NoticeToKvtTest {
 protected:
  // A fresh platform and module with the notice in place and the call count at zero.
  NoticeBuilder Prepare() {
    platform::ClearFaults();
    StartFresh();
    NoticeBuilder notice = FullNotice();
    platform::ResetCallCount();
    return notice;
  }

  // What a run may leave: nothing, or one whole scheduling mail.
  void ExpectNothingHalfBuilt(uint32_t result, const std::string& run) {
    EXPECT_TRUE(TemporaryFiles().empty()) << run;
    if (result == 2) {
      EXPECT_TRUE(Mail().empty()) << run;
      return;
    }
    EXPECT_EQ(result, 4u) << run;
    ASSERT_EQ(Mail().size(), 1u) << run;
    const NoticeView mail(Mail().front());
    for (const char* item : {"PostedDate", "Form", "From", "Recipients", "SendTo", "Subject"}) {
      EXPECT_TRUE(mail.Has(item)) << run << ": " << item;
    }
    EXPECT_TRUE(AttachedFile(Mail().front(), kKvtAttachment)) << run;
  }
};

TEST_F(FaultsTest, EachPlatformCallFailingInTurn) {
  NoticeBuilder clean = Prepare();
  ASSERT_EQ(Convert(clean), 4u);
  const uint64_t calls = platform::PlatformCallCount();
  ASSERT_GT(calls, 100u);
  uint64_t notConverted = 0;
  for (uint64_t n = 1; n <= calls; ++n) {
    NoticeBuilder notice = Prepare();
    platform::InjectFault(n);
    const uint32_t result = Convert(notice);
    const bool fired = platform::FaultFired();
    platform::ClearFaults();
    ASSERT_TRUE(fired) << "call " << n;
    ExpectNothingHalfBuilt(result, "call " + std::to_string(n));
    notConverted += result == 2;
  }
  RecordProperty("calls", static_cast<int>(calls));
  RecordProperty("notConverted", static_cast<int>(notConverted));
  EXPECT_GT(notConverted, calls / 2);
}

TEST_F(FaultsTest, EachAllocationFailingInTurn) {
  uint64_t notConverted = 0;
  uint64_t n = 1;
  for (;; ++n) {
    NoticeBuilder notice = Prepare();
    platform::InjectAllocationFault(n);
    const uint32_t result = Convert(notice);
    const bool fired = platform::FaultFired();
    platform::ClearFaults();
    ExpectNothingHalfBuilt(result, "allocation " + std::to_string(n));
    if (!fired) {
      EXPECT_EQ(result, 4u) << "without a failure the notice converts";
      break;
    }
    notConverted += result == 2;
  }
  RecordProperty("allocations", static_cast<int>(n - 1));
  RecordProperty("notConverted", static_cast<int>(notConverted));
  EXPECT_GT(n, 100u);
  EXPECT_GT(notConverted, 0u);
}

}  // namespace
}  // namespace kvt::testing

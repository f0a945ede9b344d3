// A notice converted to KVT, and that KVT converted back by the other entry point, describes the
// same meeting: topic, times, chair, people and occurrences.

#include "module/kvt_to_notice_driver.h"
#include "module/kvt_to_notice_host.h"
#include "module/notice_to_kvt_fixture.h"

namespace kvt::testing {
namespace {

class RoundTripTest : public NoticeToKvtTest {
 protected:
  // The notice the KVT text of the notice's scheduling mail turns into.
  static nlohmann::json BackToNotice() {
    // EXPECT rather than ASSERT, as ASSERT cannot be used in a function returning a value; on
    // failure the empty text still goes through the converter.
    EXPECT_EQ(Mail().size(), 1u);
    const auto kvtText = AttachedFile(Mail().front(), kKvtAttachment);
    EXPECT_TRUE(kvtText);
    const IncomingMail mail = MakeIncomingMail(kvtText.value_or(""));
    // 0 is the other entry point's success result.
    EXPECT_EQ(KvtToMeetingNotice(mail.attachmentValue, 0, mail.note, mail.database, 3), 0u);
    return NoticeView(mail.note).json();
  }
};

// Gives the value of the first item of that name in a note's JSON, or JSON null when there is
// none, so a missing item compares equal only to another missing one.
nlohmann::json ValueOf(const nlohmann::json& note, std::string_view name) {
  for (const auto& item : note.at("items")) {
    if (item.at("name") == name) return item.at("value");
  }
  return nullptr;
}

TEST_F(RoundTripTest, MeetingWithPeopleOfEveryKind) {
  NoticeBuilder notice = BasicNotice("I");
  notice.List("RequiredAttendees", {kChair, kAnna, kTomas})
      .List("OptionalAttendees", {kMira})
      .List("RequiredResources", {kProjector})
      .Text("Room", kRoom)
      .List("Recipients", {kAnna, kMira, kTomas});
  ASSERT_EQ(Convert(notice), 4u);
  const nlohmann::json original = NoticeView(notice.note()).json();
  const nlohmann::json back = BackToNotice();
  for (const char* item : {"Topic", "StartDateTime", "EndDateTime", "Chair"}) {
    EXPECT_EQ(ValueOf(back, item), ValueOf(original, item)) << item;
  }
  // Coming back, the chair leaves the attendee lists and resources are merged into them: the
  // required resource joins the required attendees and the room joins the optional ones.
  EXPECT_EQ(ValueOf(back, "RequiredAttendees"), nlohmann::json({kAnna, kTomas, kProjector}));
  EXPECT_EQ(ValueOf(back, "OptionalAttendees"), nlohmann::json({kMira, kRoom}));
}

TEST_F(RoundTripTest, RepeatingMeetingKeepsItsOccurrences) {
  NoticeBuilder notice = BasicNotice("I");
  notice.Text("KalRepeat", "1")
      .Time("RepeatStartDate", Local(2026, 12, 15, 10, 0))
      .Times("RepeatDates",
             {Local(2026, 12, 15, 10, 0), Local(2026, 12, 22, 10, 0), Local(2027, 1, 5, 10, 0)})
      .Text("RepeatUnit", "W")
      .Text("RepeatInterval", "1")
      .Text("RepeatHow", "U");
  // With only the basic notice's Kalvero recipient the result is 3, not 4.
  ASSERT_EQ(Convert(notice), 3u);
  const nlohmann::json original = NoticeView(notice.note()).json();
  const nlohmann::json back = BackToNotice();
  for (const char* item : {"Topic", "StartDateTime", "EndDateTime", "Chair", "RepeatDates"}) {
    EXPECT_EQ(ValueOf(back, item), ValueOf(original, item)) << item;
  }
  EXPECT_EQ(ValueOf(back, "RequiredAttendees"), nlohmann::json({kAnna}));
}

TEST_F(RoundTripTest, RescheduleKeepsItsNewTime) {
  NoticeBuilder notice = BasicNotice("T");
  notice.Time("NewDate", Local(2026, 12, 16, 14, 0))
      .Times("NewTimeRange", {}, {{Local(2026, 12, 16, 14, 0), Local(2026, 12, 16, 15, 30)}});
  ASSERT_EQ(Convert(notice), 3u);
  const nlohmann::json original = NoticeView(notice.note()).json();
  const nlohmann::json back = BackToNotice();
  for (const char* item :
       {"Topic", "NoticeType", "StartDateTime", "Chair", "NewDate", "NewTimeRange"}) {
    EXPECT_EQ(ValueOf(back, item), ValueOf(original, item)) << item;
  }
}

}  // namespace
}  // namespace kvt::testing

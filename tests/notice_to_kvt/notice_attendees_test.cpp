/*
 * Checks how AddNoticeAttendees turns the notice's required and optional attendees, resources and
 * Room into KVT_EVENTATTENDEE fields. Each person is paired with the KalStatus and KalState
 * entries at its position and gets calendar data from the shared address book. An AttendeeContext
 * passes the abbreviated chair, the appointment id, whether the chair uses Kalvero, the message
 * type and the settings. Expected values are built from compact Expected rows, and TrackingTest
 * covers when one extra tracking attendee is appended.
 */
#include "notice_to_kvt/notice_attendees_internal.h"

#include "notice_to_kvt/notice_builder.h"
#include "support/row_name.h"

namespace kvt::testing {
namespace {

// One expected attendee; server, path and agent stay empty for people without Kalvero calendar
// data.
struct Expected {
  std::string name;
  uint32_t kind;
  uint32_t flags;
  uint32_t entryType;
  std::string server = "";
  std::string path = "";
  std::string agent = "";
};

PersonValue Attendee(const Expected& e) {
  PersonValue person;
  person.name = e.name;
  person.personKind = e.kind;
  person.personFlags = e.flags;
  person.entryType = e.entryType;
  person.calendarServer = e.server;
  person.calendarPath = e.path;
  person.agentName = e.agent;
  person.reference = kApptUnid;
  return person;
}

// Every test here expects the chair first, with kind 1, flags 0x2 and entry type 0, whatever the
// KalStatus and KalState entries say.
const Expected kChairAttendee{"Lena Hofmann/Sales/Acme", 1, 0x2, 0};

class AttendeesTest : public NoticeInTest {
 protected:
  // The attendees of a Velto chair's notice; no tracking attendee unless asked for.
  std::vector<PersonValue> Attendees(const NoticeBuilder& notice, int32_t messageType = 2,
                                     bool chairIsKalvero = false) {
    DecomposedItem item;
    // The default message type 2 is one that gets no tracking attendee, so only the listed people
    // come back.
    EXPECT_TRUE(AddNoticeAttendees(
        notice.note(), item,
        AttendeeContext{"Lena Hofmann/Sales/Acme", kApptUnid, chairIsKalvero, messageType,
                        settings_}));
    return ValuesOf<PersonValue>(item.fields, KVT_EVENTATTENDEE);
  }
  static std::vector<PersonValue> Expect(const std::vector<Expected>& people) {
    std::vector<PersonValue> values;
    for (const auto& e : people) values.push_back(Attendee(e));
    return values;
  }
};

TEST_F(AttendeesTest, RequiredAttendeesCarryStatusStateAndEntryType) {
  NoticeBuilder notice = BasicNotice("I");
  // The blank entry and Tomas, who has no Kalvero data, give no attendee. The statuses still go by
  // position, so Anna takes 3 and 2, Jonas 4 and 1, and Mira 2 and 4. The entry types 2, 3 and 4
  // match the three people's KalveroEntryType values.
  notice.List("RequiredAttendees", {kChair, "", kAnna, kJonas, kTomas, kMira})
      .List("KalStatus", {"", "", "3", "4", "5", "2"})
      .List("KalState", {"", "", "2", "1", "3", "4"});
  EXPECT_EQ(Attendees(notice), Expect({kChairAttendee,
                                       {"Anna Berg/Sales/Acme", 1, 0x84, 2, "calsrv1",
                                        "/users/aberg", "kal-agent/Calendar/Acme"},
                                       {"Jonas Falk/Sales/Acme", 2, 0x2, 3, "calsrv1",
                                        "/users/jfalk", "kal-agent/Calendar/Acme"},
                                       {"Mira Okafor/Research/Acme", 1, 0x400, 4, "calsrv2",
                                        "/users/mokafor", "kal-research/Calendar/Acme"}}));
}

TEST_F(AttendeesTest, OptionalAttendeesAreThemselvesWithTheOptionalFlag) {
  NoticeBuilder notice = BasicNotice("I");
  // Here the KalStatus and KalState entries line up with OptionalAttendees. Anna's pair of 3 and 2
  // gives the 0x84 seen in the required test plus 0x100. The chair listed again as optional gets
  // entry type 2 rather than the chair's 0. Jonas is in Recipients only and does not appear.
  notice.List("RequiredAttendees", {kChair})
      .List("OptionalAttendees", {kChair, kAnna, kTomas, "", kMira})
      .List("KalStatus", {"2", "3", "5", "", "8"})
      .List("KalState", {"", "2", "", "", "3"})
      .List("Recipients", {kMira, kJonas});
  EXPECT_EQ(Attendees(notice), Expect({kChairAttendee,
                                       {"Lena Hofmann/Sales/Acme", 1, 0x100, 2},
                                       {"Anna Berg/Sales/Acme", 1, 0x184, 2, "calsrv1",
                                        "/users/aberg", "kal-agent/Calendar/Acme"},
                                       {"Mira Okafor/Research/Acme", 0, 0x108, 2, "calsrv2",
                                        "/users/mokafor", "kal-research/Calendar/Acme"}}));
}

TEST_F(AttendeesTest, ResourcesKeepEveryStatusAndTheRoomTakesTheNextOne) {
  NoticeBuilder notice = BasicNotice("I");
  // The three statuses go to the projector, Anna and then the room. The projector has a calendar
  // but no agent, so its agent text stays empty, yet it is still listed.
  notice.List("RequiredAttendees", {kChair})
      .List("RequiredResources", {kProjector, kAnna})
      .Text("Room", kRoom)
      .List("KalStatus", {"5", "4", "3"})
      .List("KalState", {"1", "1", "1"});
  EXPECT_EQ(Attendees(notice),
            Expect({kChairAttendee,
                    {"Projector 1/Facilities/Acme", 0, 0, 3, "calsrv1", "/resources/projector1"},
                    {"Anna Berg/Sales/Acme", 2, 0, 3, "calsrv1", "/users/aberg",
                     "kal-agent/Calendar/Acme"},
                    {"Room Fjord/Facilities/Acme", 1, 0x180, 4, "calsrv1", "/rooms/fjord",
                     "kal-agent/Calendar/Acme"}}));
}

// One row: the message type and chair kind passed to the context, the trackingAttendee setting,
// and whether a tracking attendee is expected.
struct TrackingCase {
  const char* name;
  int32_t messageType;
  bool chairIsKalvero;
  bool kalAttendeeFlag;
  bool tracked;
};

class TrackingTest : public AttendeesTest, public ::testing::WithParamInterface<TrackingCase> {};

TEST_P(TrackingTest, AttendeeForVeltoChairsOfNewMeetingsAndUpdates) {
  const TrackingCase& c = GetParam();
  settings_.trackingAttendee = c.kalAttendeeFlag;
  NoticeBuilder notice = BasicNotice("I");
  notice.List("RequiredAttendees", {kChair});
  const auto attendees = Attendees(notice, c.messageType, c.chairIsKalvero);
  // A tracked notice has exactly one attendee after the chair; an untracked one has the chair
  // alone.
  ASSERT_EQ(attendees.size(), c.tracked ? 2u : 1u);
  if (c.tracked) {
    // The tracking attendee has kind 4, and its name carries kApptUnid in lower case.
    EXPECT_EQ(attendees.back(),
              Attendee({"z:velto tracking#:00258ec0002eb6fc00258ece00317040", 4, 0, 0}));
  }
}

// Only message types 0, 1 and 3 with a Velto chair and the setting on are tracked. Confirmation
// (2), reschedule (12), a Kalvero chair and the setting off each prevent it.
INSTANTIATE_TEST_SUITE_P(
    Notices, TrackingTest,
    ::testing::Values(TrackingCase{"invitation", 0, false, true, true},
                      TrackingCase{"update", 1, false, true, true},
                      TrackingCase{"original sender", 3, false, true, true},
                      TrackingCase{"confirmation", 2, false, true, false},
                      TrackingCase{"reschedule", 12, false, true, false},
                      TrackingCase{"kalvero chair", 0, true, true, false},
                      TrackingCase{"setting off", 0, false, false, false}),
    RowName());

}  // namespace
}  // namespace kvt::testing

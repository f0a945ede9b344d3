// The meeting's identity and its people: chair, APPTUNID with the identity record or $REF,
// attendee lists, references carried by attendees, and the tracking attendee.

#include <string>

#include "kvt_to_notice/field_writer_internal.h"
#include "kvt_to_notice/notice_out_fixture.h"
#include "support/row_name.h"

namespace kvt::testing {
namespace {

using Json = nlohmann::json;
using Lines = std::vector<std::string>;

// Created 2026-12-01 09:30:15, first scheduled for 2026-12-15 10:00 (Berlin), as identifier text.
constexpr const char* kAppointment = "00258EC0002EB6FC00258ECE00317040";
// This is a second identifier text in the same form, used when a test needs two distinct
// references. The tracking name below carries it in lower case.
constexpr const char* kOtherAppointment = "00258EC900376F6800258ED000342F60";

class IdentityTest : public NoticeOutTest {
 protected:
  // This unique id is built from the creation and first-scheduled times that kAppointment encodes,
  // so writing it yields that identifier text.
  static EventUniqueId KarlsMeeting() {
    return UniqueId("Karl Lind", Parts(2026, 12, 1, 9, 30, 15), Parts(2026, 12, 15, 10, 0));
  }
  ItemRef ItemOf(const EventUniqueId& id) {
    ItemRef item = NewDecomposedItem(1);
    EXPECT_TRUE(AddItemField(*item, KVT_EVENTUNIQUEID, id));
    return item;
  }
  // The note header is read with EXPECT rather than ASSERT because the function returns a value.
  platform::UniversalId Identity() const {
    platform::NoteIdentity identity;
    EXPECT_EQ(platform::GetNoteHeader(note_, identity), platform::kOk);
    return identity.id;
  }
  // IdOf parses identifier text into words so it can be compared with the identity in the note
  // header.
  static platform::UniversalId IdOf(const std::string& text) {
    const IdentifierWords words = ParseIdentifierText(text);
    platform::UniversalId id;
    std::copy(words.begin(), words.end(), id.words);
    return id;
  }
};

// The chair is not registered as a user, so only Chair is written. No log line is produced, and
// the note identity stays as it was.
TEST_F(IdentityTest, ChairWhoIsNoKalveroUserIsOnlyTheChair) {
  const platform::UniversalId before = Identity();
  NoticeWriteState state = StateFor(0);
  ASSERT_TRUE(WriteField(state, KVT_EVENTUNIQUEID, KarlsMeeting()));
  const NoticeView view = View();
  EXPECT_EQ(view.Names(), Lines{"Chair"});
  EXPECT_EQ(view.Value("Chair"), "Karl Lind");
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(Identity(), before);
}

// Once the chair is registered, a type 0 message writes APPTUNID and makes the parsed identifier
// the note's identity. It also logs three lines in this order: the original date-time, the
// creation time, and the apptunid.
TEST_F(IdentityTest, KalveroChairOfAnInvitationGivesTheNoteItsIdentity) {
  MakeKalveroUser("Karl Lind");
  NoticeWriteState state = StateFor(0);
  ASSERT_TRUE(WriteField(state, KVT_EVENTUNIQUEID, KarlsMeeting()));
  const NoticeView view = View();
  EXPECT_EQ(view.Value("APPTUNID"), kAppointment);
  EXPECT_FALSE(view.Has("$REF"));
  EXPECT_EQ(Identity(), IdOf(kAppointment));
  EXPECT_EQ(
      Log(),
      (Lines{
          "PXMTA: Kalvero Conversion OriginalDateTime: yr 2026 mo 12 day 15 hr 10 min 0 sec 0",
          "PXMTA: Kalvero Conversion CreateTime: yr 2026 mo 12 day 1 hr 9 min 30 sec 15",
          std::string("PXMTA: Kalvero Conversion processing message (chair is kal 2.x "
                      "user) with apptunid ") +
              kAppointment,
      }));
}

// The chair's name arrives in a single-byte encoding and is translated into the platform character
// set before the user lookup. That is why the user registered under the translated name is found
// and APPTUNID is written.
TEST_F(IdentityTest, ChairIsLookedUpInThePlatformsCharacterSet) {
  MakeKalveroUser("J\u00F6rg Falk");
  NoticeWriteState state = StateFor(0);
  ASSERT_TRUE(WriteField(
      state, KVT_EVENTUNIQUEID,
      UniqueId("J\xF6rg Falk", Parts(2026, 12, 1, 9, 30, 15), Parts(2026, 12, 15, 10, 0))));
  EXPECT_EQ(View().Value("Chair"), "J\u00F6rg Falk");
  EXPECT_EQ(View().Value("APPTUNID"), kAppointment);
}

// A reply (type 9) from a registered chair gets the identifier as a one-element $REF list, and the
// note identity is left alone.
TEST_F(IdentityTest, KalveroChairOfAReplyGivesARef) {
  MakeKalveroUser("Karl Lind");
  const platform::UniversalId before = Identity();
  NoticeWriteState state = StateFor(9);
  ASSERT_TRUE(WriteField(state, KVT_EVENTUNIQUEID, KarlsMeeting()));
  EXPECT_EQ(View().Values("$REF"), std::vector{Json::array({kAppointment})});
  EXPECT_EQ(Identity(), before);
}

// The attendee spelled exactly like the unique id's chair is left out. "karl Lind" is listed as
// written.
TEST_F(IdentityTest, ChairIsNotListedAmongTheAttendees) {
  ItemRef item = ItemOf(KarlsMeeting());
  NoticeWriteState state = StateFor(0);
  ASSERT_TRUE(WriteField(state, KVT_EVENTATTENDEE, Person("Karl Lind", 1, 2), item.get()));
  ASSERT_TRUE(WriteField(state, KVT_EVENTATTENDEE, Person("karl Lind"), item.get()));
  EXPECT_EQ(View().Value("RequiredAttendees"), Json::array({"karl Lind"}));
}

// Default flags make an attendee required. A third argument of 0x100 moves the person to
// OptionalAttendees, and this also holds for the entry whose entryType is 4.
TEST_F(IdentityTest, FlagsChooseRequiredOrOptional) {
  ItemRef item = ItemOf(KarlsMeeting());
  NoticeWriteState state = StateFor(0);
  ASSERT_TRUE(WriteField(state, KVT_EVENTATTENDEE, Person("Anna Berg/Sales/Acme"), item.get()));
  ASSERT_TRUE(
      WriteField(state, KVT_EVENTATTENDEE, Person("Bo Ek/Finance/Acme", 0, 0x100), item.get()));
  PersonValue room = Person("Room Fjord/Facilities/Acme", 7, 0x100);
  room.entryType = 4;
  ASSERT_TRUE(WriteField(state, KVT_EVENTATTENDEE, room, item.get()));
  const NoticeView view = View();
  EXPECT_EQ(view.Value("RequiredAttendees"), Json::array({"CN=Anna Berg/OU=Sales/O=Acme"}));
  EXPECT_EQ(view.Value("OptionalAttendees"),
            Json::array({"CN=Bo Ek/OU=Finance/O=Acme", "CN=Room Fjord/OU=Facilities/O=Acme"}));
}

struct TrackingCase {
  const char* name;
  bool flag;
  std::string referenceText;
};

class TrackingTest : public IdentityTest, public ::testing::WithParamInterface<TrackingCase> {};

// With the flag on, the text after "#:" is stored in referenceText in upper case. With the flag
// off, referenceText stays empty. Either way, the tracking attendee adds no notice item.
TEST_P(TrackingTest, AttendeeNamesTheAnsweredNoticeWhileTheFlagIsOn) {
  const std::string tracking =
      std::string("z:velto tracking#:") + "00258ec900376f6800258ed000342f60";
  settings_.trackingAttendee = GetParam().flag;
  NoticeWriteState state = StateFor(9);
  ASSERT_TRUE(WriteField(state, KVT_EVENTATTENDEE, Person(tracking, 4)));
  EXPECT_EQ(state.referenceText, GetParam().referenceText);
  EXPECT_TRUE(View().Names().empty());
}

INSTANTIATE_TEST_SUITE_P(Flag, TrackingTest,
                         ::testing::Values(TrackingCase{"on", true, kOtherAppointment},
                                           TrackingCase{"off", false, ""}),
                         RowName());

TEST_F(IdentityTest, AShortTrackingNameIsTakenWhole) {
  settings_.trackingAttendee = true;
  NoticeWriteState shortName = StateFor(9);
  ASSERT_TRUE(WriteField(shortName, KVT_EVENTATTENDEE, Person("z:abc", 4)));
  // A name without "#:" is taken whole and upper-cased.
  EXPECT_EQ(shortName.referenceText, "Z:ABC");
}

// For a reply, only the first attendee's reference becomes APPTUNID and $REF. The second reference
// is ignored, but both people are listed.
TEST_F(IdentityTest, FirstAttendeeReferenceOfAReplyBecomesItsRef) {
  ItemRef item = ItemOf(UniqueId("Anna Berg/Sales/Acme", {}, {}));
  NoticeWriteState state = StateFor(10);
  ASSERT_TRUE(WriteField(state, KVT_EVENTATTENDEE,
                         Person("Karl Lind", 2, 0, std::string(kAppointment)), item.get()));
  ASSERT_TRUE(WriteField(state, KVT_EVENTATTENDEE,
                         Person("Jonas Falk", 2, 0, std::string(kOtherAppointment)), item.get()));
  const NoticeView view = View();
  EXPECT_EQ(view.Value("APPTUNID"), kAppointment);
  EXPECT_EQ(view.Values("$REF"), std::vector{Json::array({kAppointment})});
  EXPECT_EQ(view.Value("RequiredAttendees"), Json::array({"Karl Lind", "Jonas Falk"}));
}

// For an invitation, each attendee reference resets APPTUNID and the note identity. The last one
// wins, and no $REF is written.
TEST_F(IdentityTest, EveryAttendeeReferenceOfAnInvitationSetsTheIdentityAgain) {
  ItemRef item = ItemOf(KarlsMeeting());
  NoticeWriteState state = StateFor(0);
  ASSERT_TRUE(WriteField(state, KVT_EVENTATTENDEE,
                         Person("Anna Berg", 2, 0, std::string(kOtherAppointment)), item.get()));
  ASSERT_TRUE(WriteField(state, KVT_EVENTATTENDEE,
                         Person("Jonas Falk", 2, 0, std::string(kAppointment)), item.get()));
  EXPECT_EQ(View().Value("APPTUNID"), kAppointment);
  EXPECT_FALSE(View().Has("$REF"));
  EXPECT_EQ(Identity(), IdOf(kAppointment));
}

// With no item passed, the attendee is only listed. Its reference, and the check against the
// chair, play no part.
TEST_F(IdentityTest, MessageLevelAttendeeIsListedWithoutReferenceOrChairSteps) {
  NoticeWriteState state = StateFor(10);
  ASSERT_TRUE(
      WriteField(state, KVT_EVENTATTENDEE, Person("Karl Lind", 1, 2, std::string(kAppointment))));
  const NoticeView view = View();
  EXPECT_EQ(view.Names(), Lines{"RequiredAttendees"});
  EXPECT_EQ(view.Value("RequiredAttendees"), Json::array({"Karl Lind"}));
}

TEST_F(IdentityTest, ANameTooLongForTheNoticeFailsTheAttendee) {
  NoticeWriteState state = StateFor(0);
  // A 256-character name fails while 255 characters succeed, so names are limited to 255
  // characters.
  EXPECT_FALSE(WriteField(state, KVT_EVENTATTENDEE, Person(std::string(256, 'a'))));
  EXPECT_TRUE(WriteField(state, KVT_EVENTATTENDEE, Person(std::string(255, 'a'))));
}

}  // namespace
}  // namespace kvt::testing

// What real clients send, read as they mean it: streams of several calendars, a bare VEVENT,
// doubled mailto: schemes, historical zone rules; and reasons that name what is wrong.

#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "support/row_name.h"

namespace kvt::ical {
namespace {

using testing::At;
using testing::BridgeTest;
using testing::Calendar;
using testing::FieldValues;
using testing::Sample;
using testing::Unfolded;

// A VEVENT's lines, for Calendar.
std::string Event(std::string_view uid, std::string_view more) {
  return "BEGIN:VEVENT\nUID:" + std::string(uid) +
         "\nDTSTAMP:20261201T080000Z\nDTSTART:20270105T080000Z\nDURATION:PT1H\n"
         "ORGANIZER;CN=Lena Hofmann:mailto:lena@acme.example\n" +
         std::string(more) + "END:VEVENT\n";
}

// Lines ended CR LF, as a client writes them.
std::string CrLf(std::string_view text) {
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

class RealClients : public BridgeTest {
 protected:
  MessagePtr Read(const std::string& ics, const std::optional<std::string>& uid = std::nullopt) {
    auto text = FromIcs(ics, uid);
    EXPECT_TRUE(text) << last_.failure.reason;
    return text ? KvtDecomposeKvt(*text) : nullptr;
  }
  std::string Warnings() const {
    std::string all;
    for (const auto& warning : last_.warnings) all += warning + "\n";
    return all;
  }
  bool Warned(std::string_view fragment) const {
    for (const auto& warning : last_.warnings) {
      if (warning.find(fragment) != std::string::npos) return true;
    }
    return false;
  }
};

// Two VCALENDARs in one stream, one meeting each: both are read, so without --uid the choice is
// refused naming both; with it, the second one's meeting is converted.
TEST_F(RealClients, EachCalendarOfAStreamIsRead) {
  const std::string stream = Calendar("REQUEST", Event("first@client.example", "SUMMARY:One\n")) +
                             Calendar("REQUEST", Event("second@client.example", "SUMMARY:Two\n"));
  EXPECT_FALSE(FromIcs(stream));
  EXPECT_NE(last_.failure.reason.find("several meetings (first@client.example, "
                                      "second@client.example); choose one by its UID with --uid"),
            std::string::npos)
      << last_.failure.reason;
  MessagePtr second = Read(stream, "second@client.example");
  ASSERT_TRUE(second);
  EXPECT_EQ(FieldValues<ValueText>(*second, KVT_BODY), std::vector<ValueText>{"Two"});
  ReleaseDecomposedMessage(second);
}

// Meetings without UID are meetings too, named as such; calendars of different METHODs in one
// text are no one message.
TEST_F(RealClients, StreamsThatAreNoOneMessageAreRefused) {
  const std::string noUids = Calendar("PUBLISH",
                                      "BEGIN:VEVENT\nDTSTART:20270105T080000Z\nEND:VEVENT\n"
                                      "BEGIN:VEVENT\nDTSTART:20270106T080000Z\nEND:VEVENT\n");
  EXPECT_FALSE(FromIcs(noUids));
  EXPECT_NE(last_.failure.reason.find("several meetings (a VEVENT without UID, a VEVENT without "
                                      "UID)"),
            std::string::npos)
      << last_.failure.reason;
  const std::string methods = Calendar("REQUEST", Event("one@client.example", "")) +
                              Calendar("CANCEL", Event("one@client.example", ""));
  EXPECT_FALSE(FromIcs(methods));
  EXPECT_EQ(last_.failure.reason,
            "the text holds several iCalendar objects of different methods (METHOD:REQUEST, "
            "METHOD:CANCEL): one message has one method");
  EXPECT_EQ(last_.failure.line, 16);
}

// A series in one VCALENDAR and its moved occurrence in the next: one meeting, the occurrence at
// its own time. Evolution's two files as one stream reach the occurrence too, whose topic of its
// own KVT cannot hold.
TEST_F(RealClients, ASeriesAndItsOccurrenceInTwoCalendars) {
  const std::string moved =
      "BEGIN:VEVENT\nUID:s@client.example\nDTSTAMP:20261201T080000Z\n"
      "RECURRENCE-ID:20270112T080000Z\nDTSTART:20270112T130000Z\nDURATION:PT1H\nEND:VEVENT\n";
  MessagePtr message =
      Read(Calendar("REQUEST", Event("s@client.example", "RRULE:FREQ=WEEKLY;COUNT=3\n")) +
           Calendar("REQUEST", moved));
  ASSERT_TRUE(message);
  const auto dates = FieldValues<CustomDates>(*message, KVT_REPEATCUSTOM);
  ASSERT_EQ(dates.size(), 1u);
  EXPECT_EQ(dates[0].starts,
            (std::vector{At(2027, 1, 5, 9, 0), At(2027, 1, 12, 14, 0), At(2027, 1, 19, 9, 0)}));
  ReleaseDecomposedMessage(message);
  EXPECT_FALSE(FromIcs(Sample("evolution-allday-weekly-utc-until.ics") +
                       Sample("evolution-detached-instance.ics")));
  EXPECT_TRUE(last_.failure.reason.starts_with(
      "RECURRENCE-ID 20180502T000000Z of UID invite-detached has a SUMMARY of its own"))
      << last_.failure.reason;
}

// A bare VEVENT, as khal writes a file: read from a file, a meeting without METHOD (an
// invitation), with a warning that names the missing VCALENDAR; else refused, naming it.
TEST_F(RealClients, ABareVeventIsAMeetingWithoutMethod) {
  const std::string bare = CrLf(Event("bare@client.example", "SUMMARY:Bare\n"));
  // In mail it is no scheduling message.
  EXPECT_FALSE(FromIcs(bare));
  EXPECT_EQ(last_.failure.reason,
            "a VEVENT stands without a VCALENDAR around it, which a scheduling message has");
  EXPECT_EQ(last_.failure.line, 1);
  settings_.readsBareEvent = true;
  MessagePtr message = Read(bare);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->type, 0);
  EXPECT_EQ(FieldValues<ValueText>(*message, KVT_BODY), std::vector<ValueText>{"Bare"});
  EXPECT_EQ(FieldValues<DateTimeParts>(*message, KVT_EVENTDATETIME),
            std::vector{At(2027, 1, 5, 9, 0)});
  ReleaseDecomposedMessage(message);
  EXPECT_TRUE(Warned("a VEVENT stands without a VCALENDAR around it")) << Warnings();
}

// Reasons that name what is wrong.
TEST_F(RealClients, ReasonsNameWhatIsWrong) {
  EXPECT_FALSE(
      FromIcs(Calendar("REQUEST",
                       "BEGIN:VEVENT\nUID:nostart@client.example\nDTSTAMP:20261201T080000Z\n"
                       "DTEND:20270105T090000Z\nSUMMARY:No start\nEND:VEVENT\n")));
  EXPECT_EQ(last_.failure.reason, "the VEVENT has a DTEND but no DTSTART");
  // An occurrence and a meeting of another UID: the refusal names the UIDs, no RECURRENCE-ID.
  EXPECT_FALSE(FromIcs(
      Calendar("REQUEST", Event("a@client.example", "") +
                              Event("b@client.example", "RECURRENCE-ID:20270112T080000Z\n"))));
  EXPECT_NE(last_.failure.reason.find("several meetings (a@client.example, b@client.example)"),
            std::string::npos)
      << last_.failure.reason;
  EXPECT_EQ(last_.failure.reason.find("RECURRENCE-ID"), std::string::npos) << last_.failure.reason;
}

// KDE's attendee "mailto:mailto:unittests@dev.nul" is that mail address, whatever the scheme's
// letter case; written back it is one mailto: again, never our own URI form.
TEST_F(RealClients, ADoubledMailtoIsOne) {
  auto kvtText = FromIcs(Sample("akonadi-bug235749-mailto-mailto.ics"));
  ASSERT_TRUE(kvtText) << last_.failure.reason;
  MessagePtr message = KvtDecomposeKvt(*kvtText);
  const auto attendees = FieldValues<PersonValue>(*message, KVT_EVENTATTENDEE);
  ASSERT_FALSE(attendees.empty());
  EXPECT_EQ(attendees[0].name, "XYZ <unittests@dev.nul>");
  ReleaseDecomposedMessage(message);
  const std::string back = Unfolded(ToIcs(*kvtText));
  EXPECT_NE(back.find(":mailto:unittests@dev.nul\r\n"), std::string::npos) << back;
  EXPECT_EQ(back.find("urn:x-kvt:XYZ"), std::string::npos) << back;

  MessagePtr mixed = Read(Calendar(
      "REQUEST", Event("mixed@client.example", "ATTENDEE:MAILTO:Mailto:bo@client.example\n")));
  ASSERT_TRUE(mixed);
  EXPECT_EQ(FieldValues<PersonValue>(*mixed, KVT_EVENTATTENDEE).at(0).name, "bo@client.example");
  ReleaseDecomposedMessage(mixed);
}

// A mailto: address of a form no bare name holds (a quoted local part with a blank) goes back
// as the mailto: it came as; one without "@" is no mail address: it goes back as a name, and a
// warning says so.
TEST_F(RealClients, AMailtoAddressStaysMailto) {
  auto kvtText =
      FromIcs(Calendar("REQUEST", Event("quoted@client.example",
                                        "ATTENDEE;CN=Sam Ek:mailto:\"sam ek\"@client.example\n"
                                        "ATTENDEE:mailto:a/b@client.example\n")));
  ASSERT_TRUE(kvtText) << last_.failure.reason;
  const std::string back = Unfolded(ToIcs(*kvtText));
  EXPECT_NE(back.find("CN=Sam Ek;"), std::string::npos) << back;
  EXPECT_NE(back.find(":mailto:\"sam ek\"@client.example\r\n"), std::string::npos) << back;
  EXPECT_NE(back.find(":mailto:a/b@client.example\r\n"), std::string::npos) << back;
  EXPECT_EQ(back.find("urn:x-kvt:"), std::string::npos) << back;

  MessagePtr local =
      Read(Calendar("REQUEST", Event("local@client.example", "ATTENDEE;CN=Bo:mailto:bo\n")));
  ASSERT_TRUE(local);
  ReleaseDecomposedMessage(local);
  EXPECT_TRUE(Warned("the calendar address mailto:bo holds no mail address")) << Warnings();
}

// Evolution 2.8 wrote a historical observance with both COUNT and UNTIL: libical drops that rule
// only, so the message converts; COUNT with UNTIL in the event's own rule is still refused.
TEST_F(RealClients, AHistoricalZoneRuleOfCountAndUntilIsDroppedNotTheMessage) {
  const std::string zone =
      "BEGIN:VTIMEZONE\nTZID:/softwarestudio.org/Olson_20011030_5/America/New_York\n"
      "BEGIN:STANDARD\nDTSTART:19671029T020000\n"
      "RRULE:FREQ=YEARLY;COUNT=40;UNTIL=20061029T060000Z;BYDAY=-1SU;BYMONTH=10\n"
      "TZOFFSETFROM:-0400\nTZOFFSETTO:-0500\nTZNAME:EST\nEND:STANDARD\n"
      "BEGIN:STANDARD\nDTSTART:20071104T020000\nRRULE:FREQ=YEARLY;BYDAY=1SU;BYMONTH=11\n"
      "TZOFFSETFROM:-0400\nTZOFFSETTO:-0500\nTZNAME:EST\nEND:STANDARD\n"
      "BEGIN:DAYLIGHT\nDTSTART:20070311T020000\nRRULE:FREQ=YEARLY;BYDAY=2SU;BYMONTH=3\n"
      "TZOFFSETFROM:-0500\nTZOFFSETTO:-0400\nTZNAME:EDT\nEND:DAYLIGHT\nEND:VTIMEZONE\n";
  MessagePtr message = Read(Calendar(
      "REQUEST", zone + "BEGIN:VEVENT\nUID:tz-1@client.example\nDTSTAMP:20261201T080000Z\n"
                        "DTSTART;TZID=/softwarestudio.org/Olson_20011030_5/America/New_York:"
                        "20270105T090000\nDURATION:PT1H\nEND:VEVENT\n"));
  ASSERT_TRUE(message);
  EXPECT_EQ(FieldValues<DateTimeParts>(*message, KVT_EVENTDATETIME),
            std::vector{At(2027, 1, 5, 15, 0)});
  ReleaseDecomposedMessage(message);
  EXPECT_FALSE(
      FromIcs(Calendar("REQUEST", Event("rule@client.example",
                                        "RRULE:FREQ=DAILY;COUNT=3;UNTIL=20270110T000000Z\n"))));
  EXPECT_EQ(last_.failure.reason, "RRULE has both COUNT and UNTIL, which exclude each other");
}

// A person's name holding an "@" and a line break is never written raw into a line: the text's
// lines are whole, and the round trip keeps the name.
TEST_F(RealClients, ALineBreakOfANameNeverSplitsALine) {
  MessagePtr message = KvtDecomposeKvt(testing::ExampleKvt("invitation.kvt"));
  ASSERT_TRUE(message);
  for (auto& field : message->items.front()->fields) {
    if (field.keyword == KVT_EVENTATTENDEE) {
      std::get<PersonValue>(field.value).name = ValueText("sam@partner.example\nX");
      break;
    }
  }
  auto outcome = KvtToIcs(*message, settings_, pairs_);
  ReleaseDecomposedMessage(message);
  ASSERT_TRUE(outcome.text) << outcome.failure.reason;
  const std::string& ics = *outcome.text;
  for (std::size_t i = 0; i < ics.size(); ++i) {
    if (ics[i] == '\n') {
      EXPECT_TRUE(i > 0 && ics[i - 1] == '\r') << "at " << i;
    }
    if (ics[i] == '\r') {
      EXPECT_TRUE(i + 1 < ics.size() && ics[i + 1] == '\n') << "at " << i;
    }
  }
  MessagePtr back = Read(ics);
  ASSERT_TRUE(back);
  const auto attendees = FieldValues<PersonValue>(*back, KVT_EVENTATTENDEE);
  EXPECT_NE(std::find_if(attendees.begin(), attendees.end(),
                         [](const PersonValue& p) {
                           return std::string_view(p.name) == "sam@partner.example\nX";
                         }),
            attendees.end());
  ReleaseDecomposedMessage(back);
}

// A REQUEST with SEQUENCE above 0 of a UID this side does not know, with a store that knows
// nothing: the invitation that brings the meeting here.
TEST_F(RealClients, AnUnknownMeetingsUpdateIsAnInvitation) {
  MessagePtr message =
      Read(Calendar("REQUEST", Event("seq@client.example", "SEQUENCE:3\nSUMMARY:Late\n")));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->type, 0);
  ReleaseDecomposedMessage(message);
}

struct CreatedCase {
  const char* name;
  const char* zone;
  DateTimeParts created;  // 2026-12-15T09:00:00Z on the zone's clock
};

class CreatedTime : public BridgeTest, public ::testing::WithParamInterface<CreatedCase> {};

// The creation time of a unique id minted for a foreign UID is now on the server's clock.
TEST_P(CreatedTime, IsNowOnTheServersClock) {
  platform::SetServerTimeZone(GetParam().zone);
  settings_.timeZone = GetParam().zone;
  settings_.clock = [] { return int64_t{1797325200}; };  // 2026-12-15T09:00:00Z
  auto text = FromIcs(Calendar("REQUEST", Event("created@client.example", "")));
  ASSERT_TRUE(text) << last_.failure.reason;
  MessagePtr message = KvtDecomposeKvt(*text);
  const auto ids = FieldValues<EventUniqueId>(*message, KVT_EVENTUNIQUEID);
  ReleaseDecomposedMessage(message);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].created, GetParam().created);
}

INSTANTIATE_TEST_SUITE_P(
    ServerZones, CreatedTime,
    ::testing::Values(CreatedCase{"Berlin", "Europe/Berlin", At(2026, 12, 15, 10, 0)},
                      CreatedCase{"New York", "America/New_York", At(2026, 12, 15, 4, 0)},
                      CreatedCase{"UTC", "UTC", At(2026, 12, 15, 9, 0)}),
    kvt::testing::RowName());

}  // namespace
}  // namespace kvt::ical

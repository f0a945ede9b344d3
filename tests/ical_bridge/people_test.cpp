// People across the bridge: mail addresses kept as identities, the address book's names winning
// over what senders call people, the organizer, and the internal texts left out for recipients
// outside the organisation.

#include <gtest/gtest.h>

#include <algorithm>

#include "bridge_fixture.h"
#include "kvt_format/generated_messages.h"

namespace kvt::ical {
namespace {

using testing::BridgeTest;
using testing::Calendar;
using testing::Sample;
using testing::Unfolded;

class People : public BridgeTest {
 protected:
  std::vector<PersonValue> Attendees(const std::string& kvtText) {
    MessagePtr message = KvtDecomposeKvt(kvtText);
    std::vector<PersonValue> people;
    if (!message) return people;
    for (const auto& field : message->items.front()->fields) {
      if (field.keyword == KVT_EVENTATTENDEE) people.push_back(std::get<PersonValue>(field.value));
    }
    ReleaseDecomposedMessage(message);
    return people;
  }
};

// Each attendee as a calendar client names it: the KVT name it gets, and the ATTENDEE line to-ics
// writes for it again.
TEST_F(People, MailAddressesAreKeptAndTheBookNamesWin) {
  UseBook({{"Jonas Falk/Sales/Acme", {{"InternetAddress", "jonas.falk@acme.example"}}}});
  struct Case {
    const char* attendee;
    const char* name;
    const char* written;
  } cases[] = {
      {"ATTENDEE;CN=Anna Berg:mailto:anna@client.example", "Anna Berg <anna@client.example>",
       "ATTENDEE;CN=Anna Berg;ROLE=REQ-PARTICIPANT;CUTYPE=INDIVIDUAL;"
       "PARTSTAT=NEEDS-ACTION;RSVP=TRUE:"
       "mailto:anna@client.example"},
      {"ATTENDEE;CN=bo@client.example:mailto:bo@client.example", "bo@client.example",
       "ATTENDEE;ROLE=REQ-PARTICIPANT;CUTYPE=INDIVIDUAL;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:"
       "mailto:bo@client.example"},
      {"ATTENDEE:MAILTO:eva@client.example", "eva@client.example",
       "ATTENDEE;ROLE=REQ-PARTICIPANT;CUTYPE=INDIVIDUAL;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:"
       "mailto:eva@client.example"},
      {"ATTENDEE;CN=jonas.falk@acme.example:mailto:jonas.falk@acme.example",
       "Jonas Falk/Sales/Acme",
       "ATTENDEE;CN=Jonas Falk/Sales/Acme;ROLE=REQ-PARTICIPANT;CUTYPE=INDIVIDUAL;"
       "PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:jonas.falk@acme.example"},
      {"ATTENDEE;CN=J. Falk:mailto:Jonas.Falk@acme.example", "Jonas Falk/Sales/Acme",
       "ATTENDEE;CN=Jonas Falk/Sales/Acme;ROLE=REQ-PARTICIPANT;CUTYPE=INDIVIDUAL;"
       "PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:jonas.falk@acme.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attendee);
    auto kvtText = FromIcs(
        Calendar("REQUEST", std::string("BEGIN:VEVENT\nUID:people-1@client.example\n"
                                        "DTSTART:20261215T090000Z\nDTEND:20261215T100000Z\n"
                                        "ORGANIZER;CN=Lena Hofmann:mailto:lena@client.example\n") +
                                c.attendee + "\nEND:VEVENT\n"));
    ASSERT_TRUE(kvtText) << last_.failure.reason;
    const auto people = Attendees(*kvtText);
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0].name, c.name);
    const std::string ics = Unfolded(ToIcs(*kvtText));
    EXPECT_NE(ics.find(std::string("\r\n") + c.written + "\r\n"), std::string::npos) << ics;
    EXPECT_NE(ics.find("\r\nORGANIZER;CN=Lena Hofmann:mailto:lena@client.example\r\n"),
              std::string::npos)
        << ics;
    EXPECT_EQ(ics.find("urn:x-kvt:"), std::string::npos) << ics;
  }
}

// RFC 5546's reply names its attendee by address alone; a message without ORGANIZER comes back
// without one, never with an empty address.
TEST_F(People, NoOrganizerIsNoEmptyOrganizer) {
  auto kvtText = FromIcs(Sample("rfc5546-4.2.2-reply-accepted.ics"));
  ASSERT_TRUE(kvtText) << last_.failure.reason;
  EXPECT_EQ(Attendees(*kvtText)[0].name, "b@example.com");
  const std::string noOrganizer =
      Calendar("REQUEST",
               "BEGIN:VEVENT\nUID:people-2@client.example\nDTSTART:20261215T090000Z\n"
               "ATTENDEE;CN=Anna Berg:mailto:anna@client.example\nEND:VEVENT\n");
  kvtText = FromIcs(noOrganizer);
  ASSERT_TRUE(kvtText) << last_.failure.reason;
  const std::string ics = ToIcs(*kvtText);
  EXPECT_EQ(ics.find("ORGANIZER"), std::string::npos) << ics;
}

// For recipients outside, the texts that name internal servers and paths are left out where the
// address book gives them back; from-ics takes them from the book again, field for field.
TEST_F(People, ForOutsideRecipientsTheBookGivesTheInternalTextsBack) {
  const std::string kvtText = testing::ExampleKvt("invitation.kvt");
  const std::map<std::string, std::string> karl = {{"KalveroCalendarServer", "calsrv1"},
                                                   {"KalveroCalendarPath", "/users/klind"},
                                                   {"KalveroAgentName", "kal-agent/Calendar/Acme"}};
  UseBook({{"Karl Lind", karl}});
  settings_.forOutsideRecipients = true;
  const std::string outside = Unfolded(ToIcs(kvtText));
  for (const char* internal :
       {"X-KVT-SERVER", "X-KVT-PATH", "X-KVT-AGENT", "calsrv1", "/users/klind", "kal-agent"}) {
    EXPECT_EQ(outside.find(internal), std::string::npos) << internal << "\n" << outside;
  }
  EXPECT_NE(outside.find("X-KVT-FROM-BOOK=SERVER/PATH/AGENT"), std::string::npos) << outside;
  settings_.forOutsideRecipients = false;
  auto back = FromIcs(outside);
  ASSERT_TRUE(back) << last_.failure.reason;
  MessagePtr original = KvtDecomposeKvt(kvtText), read = KvtDecomposeKvt(*back);
  ASSERT_TRUE(original && read);
  EXPECT_EQ(kvt::testing::FirstDifference(*original, *read), "") << *back;
  ReleaseDecomposedMessage(original);
  ReleaseDecomposedMessage(read);

  // Off, every text is written; a book that no longer holds a text loses it with a warning.
  EXPECT_NE(Unfolded(ToIcs(kvtText)).find("X-KVT-SERVER=calsrv1"), std::string::npos);
  UseBook({{"Karl Lind", {{"KalveroCalendarServer", "calsrv1"}}}});
  back = FromIcs(outside);
  ASSERT_TRUE(back) << last_.failure.reason;
  EXPECT_EQ(Attendees(*back)[0].calendarPath, std::nullopt);
  EXPECT_EQ(Attendees(*back)[0].calendarServer, std::optional<ValueText>("calsrv1"));
  ASSERT_EQ(last_.warnings.size(), 2u);
  // The warning names the property and its line.
  const std::size_t karlAt = outside.find("\r\nATTENDEE;CN=Karl Lind;");
  ASSERT_NE(karlAt, std::string::npos);
  const auto line =
      std::count(outside.begin(), outside.begin() + static_cast<std::ptrdiff_t>(karlAt) + 2, '\n') +
      1;
  EXPECT_EQ(
      last_.warnings[0],
      "X-KVT-PATH of Karl Lind is left out: the address book no longer holds it (ATTENDEE, line " +
          std::to_string(line) + ")");
}

// Writing for recipients outside says once per kind of text which persons lose it, the first by
// name and the others counted: a meeting of hundreds of guests gives three lines, not hundreds.
TEST_F(People, ForOutsideRecipientsEachLostTextIsOneWarningForEveryPerson) {
  MessagePtr message = KvtDecomposeKvt(testing::ExampleKvt("invitation.kvt"));
  ASSERT_TRUE(message);
  constexpr int kGuests = 250;
  for (int i = 0; i < kGuests; ++i) {
    PersonValue guest;
    const std::string number = std::to_string(i);
    guest.name = ValueText(("Guest " + number + "/Partner").c_str());
    guest.calendarServer = ValueText(("calsrv" + number).c_str());
    guest.calendarPath = ValueText(("/users/guest" + number).c_str());
    guest.agentName = ValueText("kal-agent/Calendar/Partner");
    message->items.front()->fields.push_back({KVT_EVENTATTENDEE, guest});
  }
  const auto kvtText = KvtComposeKvt(*message);
  ReleaseDecomposedMessage(message);
  ASSERT_TRUE(kvtText);
  settings_.forOutsideRecipients = true;
  ToIcs(*kvtText);
  std::vector<std::string> warnings;
  for (const char* text : {"X-KVT-SERVER", "X-KVT-PATH", "X-KVT-AGENT"}) {
    warnings.push_back(std::string(text) + " of Karl Lind and " + std::to_string(kGuests) +
                       " other persons is left out for recipients outside: the address book "
                       "does not hold it (ATTENDEE)");
  }
  EXPECT_EQ(toIcsWarnings_, warnings);
}

// For recipients outside, no internal text leaves, wherever it stands: the persons inside
// X-KVT-FIELDs (a reply's other attendees, an agent's recipient) lose them as the ATTENDEEs do,
// and a person the address book has no entry for (here the chair) loses them with a warning, as
// the book cannot give them back. from-ics takes back what the book holds.
TEST_F(People, ForOutsideRecipientsNoInternalTextLeaves) {
  UseBook({{"Jonas Falk/Sales/Acme",
            {{"KalveroCalendarServer", "calsrv1"},
             {"KalveroCalendarPath", "/users/jfalk"},
             {"KalveroAgentName", "kal-agent/Calendar/Acme"}}}});
  PersonValue jonas;
  jonas.name = "Jonas Falk/Sales/Acme";
  jonas.calendarServer = "calsrv1";
  jonas.calendarPath = "/users/jfalk";
  jonas.agentName = "kal-agent/Calendar/Acme";
  struct Case {
    const char* name;
    int32_t type;                // the invitation as this type, sent by Anna Berg
    const char* karlsProperty;   // where the chair's texts would stand
  } cases[] = {{"invitation", 0, "ATTENDEE"}, {"reply", 9, "X-KVT-FIELD"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessagePtr message = KvtDecomposeKvt(testing::ExampleKvt("invitation.kvt"));
    ASSERT_TRUE(message);
    message->type = c.type;
    for (auto& field : message->fields) {
      if (field.keyword == KVT_SENDER && c.type != 0) {
        std::get<PersonValue>(field.value).name = "Anna Berg/Sales/Acme";
      }
    }
    message->fields.push_back({KVT_AGENTRECIPIENT, jonas});
    const auto kvtText = KvtComposeKvt(*message);
    ReleaseDecomposedMessage(message);
    ASSERT_TRUE(kvtText);

    settings_.forOutsideRecipients = true;
    const std::string outside = Unfolded(ToIcs(*kvtText));
    settings_.forOutsideRecipients = false;
    for (const char* internal :
         {"X-KVT-SERVER", "X-KVT-PATH", "X-KVT-AGENT", "calsrv1", "/users/", "kal-agent"}) {
      EXPECT_EQ(outside.find(internal), std::string::npos) << internal << "\n" << outside;
    }
    EXPECT_NE(outside.find("X-KVT-FIELD;X-KVT-KEYWORD=10;X-KVT-FROM-BOOK=SERVER/PATH/AGENT:"),
              std::string::npos)
        << outside;
    std::vector<std::string> warnings;
    for (const char* text : {"X-KVT-SERVER", "X-KVT-PATH", "X-KVT-AGENT"}) {
      warnings.push_back(std::string(text) +
                         " of Karl Lind is left out for recipients outside: the address book "
                         "does not hold it (" + c.karlsProperty + ")");
    }
    EXPECT_EQ(toIcsWarnings_, warnings);

    // Back: Jonas's texts from the book, the chair's gone, all else as it was.
    auto back = FromIcs(outside);
    ASSERT_TRUE(back) << last_.failure.reason;
    EXPECT_TRUE(last_.warnings.empty());
    MessagePtr expected = KvtDecomposeKvt(*kvtText), read = KvtDecomposeKvt(*back);
    ASSERT_TRUE(expected && read);
    for (auto& field : expected->items.front()->fields) {
      auto* person = std::get_if<PersonValue>(&field.value);
      if (person != nullptr && person->name == "Karl Lind") {
        person->calendarServer = person->calendarPath = person->agentName = std::nullopt;
      }
    }
    EXPECT_EQ(kvt::testing::FirstDifference(*expected, *read), "") << *back;
    ReleaseDecomposedMessage(expected);
    ReleaseDecomposedMessage(read);
  }
}

}  // namespace
}  // namespace kvt::ical

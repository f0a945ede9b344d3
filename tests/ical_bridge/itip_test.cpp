// iTIP as RFC 5546 asks it: who a reply names, what a cancellation carries, who is asked to
// answer, whom a counter-proposal is credited to, and when a REQUEST is an invitation.

#include <gtest/gtest.h>

#include <regex>

#include "bridge_fixture.h"

namespace kvt::ical {
namespace {

using testing::BridgeTest;
using testing::Calendar;
using testing::ExampleKvt;
using testing::Sample;
using testing::Unfolded;

class Itip : public BridgeTest {
 protected:
  // Every line of a property (folds joined).
  static std::vector<std::string> Lines(const std::string& ics, const std::string& name) {
    std::vector<std::string> lines;
    const std::string text = Unfolded(ics);
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      if (line.starts_with(name + ":") || line.starts_with(name + ";")) lines.push_back(line);
      at = end + 2;
    }
    return lines;
  }
  static int Sequence(const std::string& ics) {
    auto lines = Lines(ics, "SEQUENCE");
    return lines.empty() ? -1 : std::stoi(lines[0].substr(lines[0].rfind(':') + 1));
  }
  PersonValue Sender(const std::string& kvtText) {
    MessagePtr message = KvtDecomposeKvt(kvtText);
    PersonValue sender;
    if (message) sender = std::get<PersonValue>(message->fields.front().value);
    ReleaseDecomposedMessage(message);
    return sender;
  }
  int32_t TypeOf(const std::string& kvtText) {
    MessagePtr message = KvtDecomposeKvt(kvtText);
    const int32_t type = message ? message->type : -1;
    ReleaseDecomposedMessage(message);
    return type;
  }
};

// Each reply names exactly the attendee who answers; the other attendees still come back.
TEST_F(Itip, AReplyNamesOnlyTheReplyingAttendee) {
  for (const char* name : {"reply-accepted.kvt", "reply-declined.kvt", "delegation.kvt"}) {
    SCOPED_TRACE(name);
    const std::string ics = ToIcs(ExampleKvt(name));
    const auto attendees = Lines(ics, "ATTENDEE");
    ASSERT_EQ(attendees.size(), 1u) << ics;
    EXPECT_NE(attendees[0].find("CN=Karl Lind;"), std::string::npos) << attendees[0];
    EXPECT_EQ(attendees[0].find("RSVP"), std::string::npos) << attendees[0];
  }
}

// A cancellation goes out with STATUS:CANCELLED and a SEQUENCE above the update it cancels, and
// comes back with the stage it had; RFC 5546's cancellation keeps its SEQUENCE both ways.
TEST_F(Itip, ACancellationIsAboveTheRequestItCancels) {
  const std::string update = ToIcs(ExampleKvt("update.kvt"));
  const std::string cancellation = ToIcs(ExampleKvt("cancellation.kvt"));
  EXPECT_EQ(Lines(cancellation, "STATUS"), std::vector<std::string>{"STATUS:CANCELLED"});
  EXPECT_TRUE(Lines(update, "STATUS").empty());
  EXPECT_GT(Sequence(cancellation), Sequence(update));

  auto kvtText = FromIcs(Sample("rfc5546-4.2.9-cancel.ics"));
  ASSERT_TRUE(kvtText) << last_.failure.reason;
  const std::string again = ToIcs(*kvtText);
  EXPECT_EQ(Sequence(again), 1);
  EXPECT_EQ(Lines(again, "STATUS"), std::vector<std::string>{"STATUS:CANCELLED"});
}

// A request asks the attendees who have not answered; the chair, who has, is not asked.
TEST_F(Itip, ARequestAsksThoseWhoHaveNotAnswered) {
  const std::string ics = ToIcs(ExampleKvt("invitation.kvt"));
  int asked = 0;
  for (const auto& attendee : Lines(ics, "ATTENDEE")) {
    const bool needsAction = attendee.find("PARTSTAT=NEEDS-ACTION") != std::string::npos;
    EXPECT_EQ(attendee.find("RSVP=TRUE") != std::string::npos, needsAction) << attendee;
    asked += needsAction ? 1 : 0;
  }
  EXPECT_GT(asked, 0);
}

// RFC 5546's counter-proposals list the organizer first: the proposal is the other attendee's.
TEST_F(Itip, ACounterIsCreditedToTheProposingAttendee) {
  auto kvtText = FromIcs(Sample("rfc5546-4.2.4-counter.ics"));
  ASSERT_TRUE(kvtText) << last_.failure.reason;
  EXPECT_EQ(TypeOf(*kvtText), 12);
  EXPECT_EQ(Sender(*kvtText).name, "b@example.com");
}

// A REQUEST for a UID this side never saw is the invitation, whatever its SEQUENCE; once the
// meeting is known, a higher SEQUENCE is an update.
TEST_F(Itip, ARequestForAnUnknownUidIsAnInvitation) {
  const std::string request =
      Calendar("REQUEST",
               "BEGIN:VEVENT\nUID:seq-3@client.example\nSEQUENCE:3\nDTSTART:20261215T090000Z\n"
               "ORGANIZER;CN=Lena Hofmann:mailto:lena@client.example\nEND:VEVENT\n");
  auto first = FromIcs(request);
  ASSERT_TRUE(first) << last_.failure.reason;
  EXPECT_EQ(TypeOf(*first), 0);
  auto second = FromIcs(request);
  ASSERT_TRUE(second) << last_.failure.reason;
  EXPECT_EQ(TypeOf(*second), 1);
}

}  // namespace
}  // namespace kvt::ical

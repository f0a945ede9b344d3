// Every occurrence at its instant: repeat rules in zones whose clocks change on other days than
// the server's, rules anchored in UTC, COUNT and endless rules, all-day events, a cancelled
// first occurrence, zone names that spell an offset or none.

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

constexpr const char* kEvent =
    "BEGIN:VEVENT\nUID:clock-1@client.example\nDTSTAMP:20261201T080000Z\n"
    "ORGANIZER;CN=Lena Hofmann:mailto:lena@acme.example\nSUMMARY:Sync\n";

class Clock : public BridgeTest {
 protected:
  // The KVT text of a foreign object and its to-ics, with the same store.
  std::string Again(const std::string& ics) {
    auto kvt = FromIcs(ics);
    EXPECT_TRUE(kvt) << last_.failure.reason;
    return kvt ? ToIcs(*kvt) : "";
  }
};

// A weekly 09:00 meeting in New York from 2 March to 6 April 2027 (United States summer time
// from 14 March, Berlin's from 28 March): 15:00 in Berlin, 14:00 in the two weeks between. A
// server-zone rule would put those two an hour late; the dates are listed, each at its instant.
TEST_F(Clock, ARuleInAZoneThatChangesOnOtherDaysIsListed) {
  MessagePtr message = Read(Calendar(
      "REQUEST", std::string(kEvent) +
                     "DTSTART;TZID=America/New_York:20270302T090000\nDURATION:PT1H\n"
                     "RRULE:FREQ=WEEKLY;UNTIL=20270406T130000Z\nEND:VEVENT\n"));
  ASSERT_TRUE(message);
  EXPECT_TRUE(FieldValues<RepeatRule>(*message, KVT_REPEATALGORITHM).empty());
  const auto dates = FieldValues<CustomDates>(*message, KVT_REPEATCUSTOM);
  ASSERT_EQ(dates.size(), 1u);
  EXPECT_EQ(dates[0].starts,
            (std::vector{At(2027, 3, 2, 15, 0), At(2027, 3, 9, 15, 0), At(2027, 3, 16, 14, 0),
                         At(2027, 3, 23, 14, 0), At(2027, 3, 30, 15, 0), At(2027, 4, 6, 15, 0)}));
  EXPECT_EQ(dates[0].ends[2], At(2027, 3, 16, 15, 0));
  ReleaseDecomposedMessage(message);
}

// RFC 5546's monthly request is anchored in UTC (21:00Z on the 1st): on Berlin's clock that is
// 23:00 in summer and 22:00 in winter, which no KVT rule says.
TEST_F(Clock, ARuleAnchoredInUtcIsListedAtItsInstants) {
  MessagePtr message = Read(Sample("rfc5546-4.4.2-monthly-request.ics"));
  ASSERT_TRUE(message);
  EXPECT_TRUE(FieldValues<RepeatRule>(*message, KVT_REPEATALGORITHM).empty());
  const auto dates = FieldValues<CustomDates>(*message, KVT_REPEATCUSTOM);
  ASSERT_EQ(dates.size(), 1u);
  ASSERT_GE(dates[0].starts.size(), 6u);
  EXPECT_EQ(dates[0].starts[0], At(1997, 6, 1, 23, 0));
  EXPECT_EQ(dates[0].starts[5], At(1997, 11, 1, 22, 0));
  ReleaseDecomposedMessage(message);
}

// The same weekly meeting in a zone that changes with Berlin is a KVT rule, and goes back out
// as an RRULE.
TEST_F(Clock, ARuleWhoseOccurrencesStayOnTheServersClockIsARule) {
  const std::string ics = Calendar(
      "REQUEST", std::string(kEvent) +
                     "DTSTART;TZID=Europe/Paris:20270302T090000\nDURATION:PT1H\n"
                     "RRULE:FREQ=WEEKLY;UNTIL=20270406T070000Z\nEND:VEVENT\n");
  MessagePtr message = Read(ics);
  ASSERT_TRUE(message);
  const auto rules = FieldValues<RepeatRule>(*message, KVT_REPEATALGORITHM);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].until, At(2027, 4, 6, 9, 0));
  ReleaseDecomposedMessage(message);
  const std::string out = Again(ics);
  EXPECT_NE(out.find("RRULE:FREQ=WEEKLY;UNTIL=20270406T070000Z;BYDAY=TU"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("RDATE"), std::string::npos);
}

// RFC 5546's anniversary: all-day, yearly, endless. A KVT rule (with an end, and a warning that
// says so) and back an all-day RRULE with DATE values, not a list of RDATE periods.
TEST_F(Clock, AnEndlessAllDayRuleStaysARuleAndAllDay) {
  const std::string ics = Sample("rfc5546-4.1.5-anniversary-publish.ics");
  MessagePtr message = Read(ics);
  ASSERT_TRUE(message);
  const auto rules = FieldValues<RepeatRule>(*message, KVT_REPEATALGORITHM);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].unit, 4);
  ASSERT_EQ(last_.warnings.size(), 1u);
  EXPECT_NE(last_.warnings[0].find("endless RRULE"), std::string::npos);
  EXPECT_EQ(FieldValues<uint16_t>(*message, KVT_EVENTDURATION), std::vector<uint16_t>{1440});
  ReleaseDecomposedMessage(message);
  const std::string out = Again(ics);
  EXPECT_NE(out.find("DTSTART;VALUE=DATE:19970714\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("DTEND;VALUE=DATE:19970715\r\n"), std::string::npos);
  EXPECT_NE(out.find("RRULE:FREQ=YEARLY;UNTIL="), std::string::npos);
  EXPECT_EQ(out.find("RDATE"), std::string::npos);
  EXPECT_LT(out.size(), 4096u);
}

// An all-day event on the day Berlin's clocks go forward is still one day, both ways.
TEST_F(Clock, AnAllDayEventOnAChangeDayStaysAllDay) {
  const std::string ics =
      Calendar("REQUEST", std::string(kEvent) +
                              "DTSTART;VALUE=DATE:20270328\nDTEND;VALUE=DATE:20270329\nEND:VEVENT\n");
  MessagePtr message = Read(ics);
  ASSERT_TRUE(message);
  EXPECT_EQ(FieldValues<DateTimeParts>(*message, KVT_EVENTDATETIME),
            std::vector{At(2027, 3, 28, 0, 0)});
  EXPECT_EQ(FieldValues<uint16_t>(*message, KVT_EVENTDURATION), std::vector<uint16_t>{1440});
  ReleaseDecomposedMessage(message);
  const std::string out = Again(ics);
  EXPECT_NE(out.find("DTSTART;VALUE=DATE:20270328\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("DTEND;VALUE=DATE:20270329\r\n"), std::string::npos);
}

// A daily meeting whose first occurrence is cancelled: listed without it, and written back with
// an EXDATE for DTSTART, since a calendar client counts DTSTART as an occurrence.
TEST_F(Clock, AnExdateOnTheFirstOccurrenceSurvives) {
  const std::string ics = Calendar(
      "REQUEST", std::string(kEvent) +
                     "DTSTART;TZID=Europe/Berlin:20270105T090000\nDURATION:PT30M\n"
                     "RRULE:FREQ=DAILY;COUNT=3\nEXDATE;TZID=Europe/Berlin:20270105T090000\n"
                     "END:VEVENT\n");
  MessagePtr message = Read(ics);
  ASSERT_TRUE(message);
  const auto dates = FieldValues<CustomDates>(*message, KVT_REPEATCUSTOM);
  ASSERT_EQ(dates.size(), 1u);
  EXPECT_EQ(dates[0].starts, (std::vector{At(2027, 1, 6, 9, 0), At(2027, 1, 7, 9, 0)}));
  ReleaseDecomposedMessage(message);
  const std::string out = Again(ics);
  EXPECT_NE(out.find("EXDATE;TZID=Europe/Berlin:20270105T090000\r\n"), std::string::npos) << out;
}

// A VTIMEZONE's observances start with a DATE-TIME (RFC 5545), the first included.
TEST_F(Clock, TheFirstObservanceStartsWithADateTime) {
  const std::string out = ToIcs(testing::ExampleKvt("invitation.kvt"));
  const auto zone = out.find("BEGIN:VTIMEZONE");
  ASSERT_NE(zone, std::string::npos);
  const std::string vtimezone = out.substr(zone, out.find("END:VTIMEZONE") - zone);
  EXPECT_EQ(vtimezone.find("VALUE=DATE"), std::string::npos) << vtimezone;
  // From the year before the meeting (2026) on, in local time: 1 January 2025 01:00.
  EXPECT_NE(vtimezone.find("DTSTART:20250101T010000\r\n"), std::string::npos) << vtimezone;
}

// Some clients write DTEND without the TZID of DTSTART: it is in DTSTART's zone, so that this
// meeting lasts an hour (read in the server's zone, it would end before it starts).
TEST_F(Clock, AFloatingEndBesideAZonedStartIsInTheStartsZone) {
  MessagePtr message = Read(Calendar(
      "REQUEST", std::string(kEvent) +
                     "DTSTART;TZID=America/New_York:20261215T090000\nDTEND:20261215T100000\n"
                     "END:VEVENT\n"));
  ASSERT_TRUE(message);
  EXPECT_EQ(FieldValues<DateTimeParts>(*message, KVT_EVENTDATETIME),
            std::vector{At(2026, 12, 15, 15, 0)});
  EXPECT_EQ(FieldValues<uint16_t>(*message, KVT_EVENTDURATION), std::vector<uint16_t>{60});
  ReleaseDecomposedMessage(message);
}

// libical holds no year after 3000: a start in 3026 is refused, not written as 00000000T000000.
TEST_F(Clock, AStartAfterTheYear3000IsRefused) {
  std::string kvt = testing::ExampleKvt("invitation.kvt");
  for (std::size_t at; (at = kvt.find("15122026991000")) != std::string::npos;) {
    kvt.replace(at, 14, "15123026991000");
  }
  MessagePtr message = KvtDecomposeKvt(kvt);
  ASSERT_TRUE(message);
  auto outcome = KvtToIcs(*message, settings_, pairs_);
  ReleaseDecomposedMessage(message);
  EXPECT_FALSE(outcome.text);
  EXPECT_NE(outcome.failure.reason.find("year 3026"), std::string::npos)
      << outcome.failure.reason;
}

// A SEQUENCE whose stage would not fit the KVT field is the largest stage of the type's form,
// with a warning; never a stage wrapped round to a lower one.
TEST_F(Clock, ASequenceBeyondTheStageFieldIsClamped) {
  struct Case {
    const char* method;
    const char* sequence;
    uint16_t stage;
  } cases[] = {{"REQUEST", "2147483647", 65535}, {"CANCEL", "21846", 65534}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sequence);
    MessagePtr message = Read(Calendar(c.method, std::string(kEvent) +
                                                     "DTSTART:20270105T080000Z\nSEQUENCE:" +
                                                     c.sequence + "\nEND:VEVENT\n"));
    ASSERT_TRUE(message);
    EXPECT_EQ(FieldValues<uint16_t>(*message, KVT_MSGSTAGE), std::vector<uint16_t>{c.stage});
    ASSERT_EQ(last_.warnings.size(), 1u);
    EXPECT_NE(last_.warnings[0].find("beyond the KVT stage field"), std::string::npos);
    ReleaseDecomposedMessage(message);
  }
}

// A fold that splits a two-byte character (icalendar's test file) is UTF-8 once unfolded: read,
// and the all-day event stays all-day.
TEST_F(Clock, AFoldInsideACharacterIsNoInvalidUtf8) {
  const std::string out = Again(Sample("bad-fold-utf8-split.ics"));
  EXPECT_NE(out.find("DTSTART;VALUE=DATE:20200902\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("SUMMARY:UTF-8 multi-octet sequence test\r\n"), std::string::npos);
}

// khal's test file names its zone "GMT-05.00/-04.00" and sends no VTIMEZONE: a standard and a
// summer offset, but not when summer time applies. Refused, naming the line, rather than read
// in the wrong zone.
TEST_F(Clock, AZoneNameWithTwoOffsetsIsRefused) {
  EXPECT_FALSE(FromIcs(Sample("khal-tz-unknown-name.ics")));
  EXPECT_EQ(last_.failure.reason,
            "TZID GMT-05.00/-04.00 names a standard and a summer offset but not when summer time "
            "applies");
  EXPECT_EQ(last_.failure.line, 8);
}

}  // namespace
}  // namespace kvt::ical

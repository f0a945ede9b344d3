// iCalendar as calendar clients write it, and input that must be refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "bridge_fixture.h"

namespace kvt::ical {
namespace {

using testing::At;
using testing::BridgeTest;
using testing::Calendar;
using testing::FieldValues;

// Opens a VEVENT with a UID, a DTSTAMP, an organizer and one attendee who has not yet answered,
// and leaves it open. Each test appends its own DTSTART, rules or other lines and then END:VEVENT.
// As a const char*, it must meet a std::string in each concatenation, so it is wrapped in
// std::string(kEvent) where the left operand is not already one.
constexpr const char* kEvent =
    "BEGIN:VEVENT\nUID:abc-1@client.example\nDTSTAMP:20261201T080000Z\n"
    "ORGANIZER;CN=Lena Hofmann:mailto:lena@acme.example\n"
    "ATTENDEE;CN=Anna Berg;ROLE=OPT-PARTICIPANT;PARTSTAT=NEEDS-ACTION:mailto:anna@acme.example\n";

// Adds Read to the shared bridge fixture. The fixture's FromIcs leaves the outcome of the latest
// conversion, its failure reason and its warnings, in last_, and the checks after each call read
// them there.
class ForeignInput : public BridgeTest {
 protected:
  // The KVT decomposition of a foreign object.
  MessagePtr Read(const std::string& ics, const std::optional<std::string>& uid = std::nullopt) {
    // The optional uid picks which UID to convert when the object holds several. With none given,
    // several UIDs are refused.
    auto text = FromIcs(ics, uid);
    // EXPECT rather than ASSERT, so that Read can still return a value. The failure reason is
    // printed, and the caller's ASSERT_TRUE on the result stops the test.
    EXPECT_TRUE(text) << last_.failure.reason;
    // On failure the result is null. The caller must hand a non-null message back with
    // ReleaseDecomposedMessage.
    return text ? KvtDecomposeKvt(*text) : nullptr;
  }
};

// Start and duration in the server's zone (Europe/Berlin) for each way of writing a time.
TEST_F(ForeignInput, TimesOfEveryForm) {
  // A zone with only a STANDARD observance at -05:00 and no DAYLIGHT, so every date in it is at
  // -05:00. 09:00 there is 14:00 UTC, which is 15:00 in Berlin's winter time (+01:00).
  const std::string vtimezone =
      "BEGIN:VTIMEZONE\nTZID:Eastern\nBEGIN:STANDARD\nDTSTART:19701101T020000\n"
      "TZOFFSETFROM:-0400\nTZOFFSETTO:-0500\nEND:STANDARD\nEND:VTIMEZONE\n";
  // One way of writing start and end. start is expected in Berlin local time, minutes is the KVT
  // duration field, and warns says whether exactly one warning is expected.
  struct Case {
    const char* name;
    std::string before;  // components before the event
    std::string times;
    DateTimeParts start;
    // Sixteen bits. P6W is 6 × 7 × 1440 = 60480 minutes and fits. P3000W is 30240000 minutes and
    // is held at 65535 with one warning; in seconds (1814400000) it stays below the 2147483647
    // limit named by the refusal of P7102W further down.
    uint16_t minutes;
    bool warns;
  } cases[] = {
      {"UTC", "", "DTSTART:20261215T090000Z\nDTEND:20261215T100000Z\n", At(2026, 12, 15, 10, 0), 60,
       false},
      {"floating", "", "DTSTART:20261215T090000\nDURATION:PT45M\n", At(2026, 12, 15, 9, 0), 45,
       false},
      {"IANA zone without VTIMEZONE", "",
       "DTSTART;TZID=America/New_York:20261215T090000\nDTEND;TZID=America/"
       "New_York:20261215T093000\n",
       At(2026, 12, 15, 15, 0), 30, false},
      {"TZID with its VTIMEZONE", vtimezone,
       "DTSTART;TZID=Eastern:20261215T090000\nDTEND;TZID=Eastern:20261215T100000\n",
       At(2026, 12, 15, 15, 0), 60, false},
      {"TZID that spells an offset", "",
       "DTSTART;TZID=UTC-07:00:20261215T090000\nDTEND;TZID=UTC-07:00:20261215T100000\n",
       At(2026, 12, 15, 17, 0), 60, false},
      {"TZID of a zone after a vendor's prefix", "",
       "DTSTART;TZID=/softwarestudio.org/Tzfile/America/Chicago:20261215T090000\n"
       "DTEND;TZID=/softwarestudio.org/Tzfile/America/Chicago:20261215T100000\n",
       At(2026, 12, 15, 16, 0), 60, false},
      // Outlook's and Exchange's names, without a VTIMEZONE: the zone of the CLDR mapping.
      {"Windows zone name", "",
       "DTSTART;TZID=\"Eastern Standard Time\":20261215T090000\n"
       "DTEND;TZID=\"Eastern Standard Time\":20261215T100000\n",
       At(2026, 12, 15, 15, 0), 60, false},
      {"Windows zone name in summer", "",
       "DTSTART;TZID=\"W. Europe Standard Time\":20260713T100000\n"
       "DTEND;TZID=Europe/London:20260713T140000\n",
       At(2026, 7, 13, 10, 0), 300, false},
      {"Windows zone name the VTIMEZONE defines",
       "BEGIN:VTIMEZONE\nTZID:Eastern Standard Time\nBEGIN:STANDARD\nDTSTART:16010101T000000\n"
       "TZOFFSETFROM:-0300\nTZOFFSETTO:-0300\nEND:STANDARD\nEND:VTIMEZONE\n",
       "DTSTART;TZID=\"Eastern Standard Time\":20261215T090000\n"
       "DTEND;TZID=\"Eastern Standard Time\":20261215T100000\n",
       At(2026, 12, 15, 13, 0), 60, false},
      {"all-day", "", "DTSTART;VALUE=DATE:20261215\n", At(2026, 12, 15, 0, 0), 1440, false},
      {"folded line", "", "DTSTART:2026121\n 5T090000Z\nDTEND:20261215T100000Z\n",
       At(2026, 12, 15, 10, 0), 60, false},
      {"before 1902", "", "DTSTART:18990105T090000\nDTEND:18990105T103000\n",
       At(1899, 1, 5, 9, 0), 90, false},
      {"DURATION of weeks", "", "DTSTART:20261215T090000\nDURATION:P6W\n",
       At(2026, 12, 15, 9, 0), 60480, false},
      {"DURATION beyond the KVT field", "", "DTSTART:20261215T090000\nDURATION:P3000W\n",
       At(2026, 12, 15, 9, 0), 65535, true},
  };
  // Worked cases. 09:00Z is 10:00 in Berlin, and a floating time stays 09:00. An offset TZID of
  // -07:00 gives 16:00Z, so 17:00. A Windows name with its own VTIMEZONE at -03:00 takes that
  // offset rather than the mapping's, giving 13:00. The summer case starts at 10:00 and ends at
  // 14:00 London time, which is 13:00Z and 15:00 Berlin: five hours, 300 minutes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // c.before comes first so that a VTIMEZONE stands ahead of the VEVENT that names it. Calendar
    // wraps the body with the given METHOD.
    MessagePtr message = Read(Calendar("REQUEST", c.before + kEvent + c.times + "END:VEVENT\n"));
    // ASSERT ends the whole test, so the cases after a failed one are not run.
    ASSERT_TRUE(message);
    EXPECT_EQ(FieldValues<DateTimeParts>(*message, KVT_EVENTDATETIME), std::vector{c.start});
    EXPECT_EQ(FieldValues<uint16_t>(*message, KVT_EVENTDURATION), std::vector{c.minutes});
    // Only one case, the oversized DURATION, may warn, and it warns exactly once.
    EXPECT_EQ(last_.warnings.size(), c.warns ? 1u : 0u);
    ReleaseDecomposedMessage(message);
  }
}

TEST_F(ForeignInput, EscapedTextsAndVendorProperties) {
  // iCalendar's backslash escapes are undone: an escaped comma and an escaped semicolon become
  // plain, and an escaped n becomes CRLF in the KVT body. The two X- properties do not stop the
  // conversion.
  MessagePtr message = Read(Calendar(
      "REQUEST", std::string(kEvent) +
                     "DTSTART:20261215T090000Z\nSUMMARY:Budget\\, hiring\\; roadmap\\nline two\n"
                     "X-MICROSOFT-CDO-BUSYSTATUS:BUSY\nX-VENDOR;X-P=1:anything\nEND:VEVENT\n"));
  ASSERT_TRUE(message);
  EXPECT_EQ(FieldValues<ValueText>(*message, KVT_BODY),
            std::vector<ValueText>{"Budget, hiring; roadmap\r\nline two"});
  // Type 0 for a REQUEST without SEQUENCE, with the vendor properties present. With SEQUENCE:2 the
  // type is 1, as the test of methods below shows.
  EXPECT_EQ(message->type, 0);
  ReleaseDecomposedMessage(message);
}

// A KVT text carries no ESC byte: one in a text or a name is dropped on the way in, as the KVT
// reader drops it, so that the KVT text says what it will be read as.
TEST_F(ForeignInput, EscBytesAreDropped) {
  const std::string ics =
      Calendar("REQUEST",
               "BEGIN:VEVENT\nUID:esc-1@client.example\nDTSTAMP:20261201T080000Z\n"
               "DTSTART:20261215T090000Z\nSUMMARY:Bud\x1bget\n"
               "ORGANIZER;CN=Lena Hofmann:mailto:lena@acme.example\n"
               "ATTENDEE;CN=Anna\x1b Berg:mailto:anna@acme.example\nEND:VEVENT\n");
  // The raw KVT text is checked before decomposition. The KVT reader drops ESC on its own, so a
  // decomposed message could not show whether the bridge had dropped it.
  auto text = FromIcs(ics);
  ASSERT_TRUE(text) << last_.failure.reason;
  EXPECT_EQ(text->find('\x1b'), std::string::npos);
  MessagePtr message = KvtDecomposeKvt(*text);
  ASSERT_TRUE(message);
  EXPECT_EQ(FieldValues<ValueText>(*message, KVT_BODY), std::vector<ValueText>{"Budget"});
  ASSERT_EQ(FieldValues<PersonValue>(*message, KVT_EVENTATTENDEE).size(), 1u);
  // An attendee's KVT name is its CN followed by its mailto address in angle brackets. The ESC
  // inside the CN is gone from it too.
  EXPECT_EQ(FieldValues<PersonValue>(*message, KVT_EVENTATTENDEE)[0].name,
            "Anna Berg <anna@acme.example>");
  ReleaseDecomposedMessage(message);
}

TEST_F(ForeignInput, MethodsAndReplies) {
  // Each METHOD with the KVT message type it gives: none and PUBLISH give 0, REQUEST with
  // SEQUENCE:2 gives 1, CANCEL gives 2 and COUNTER gives 12.
  struct Case {
    const char* method;
    const char* extra;
    int32_t type;
  } cases[] = {
      {"", "", 0},       {"PUBLISH", "", 0},  {"REQUEST", "SEQUENCE:2\n", 1},
      {"CANCEL", "", 2}, {"COUNTER", "", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    MessagePtr message = Read(Calendar(
        c.method, std::string(kEvent) + "DTSTART:20261215T090000Z\n" + c.extra + "END:VEVENT\n"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->type, c.type);
    ReleaseDecomposedMessage(message);
  }
  // Within a REPLY, the attendee's PARTSTAT picks the type: ACCEPTED and TENTATIVE both give 9,
  // DECLINED gives 10 and DELEGATED gives 11. Each reply has no DTSTART or DTSTAMP and carries a
  // DELEGATED-TO parameter, and is still read.
  const std::pair<const char*, int32_t> replies[] = {
      {"ACCEPTED", 9}, {"DECLINED", 10}, {"DELEGATED", 11}, {"TENTATIVE", 9}};
  for (const auto& [partstat, type] : replies) {
    SCOPED_TRACE(partstat);
    MessagePtr message = Read(Calendar(
        "REPLY",
        std::string("BEGIN:VEVENT\nUID:abc-1@client.example\n") +
            "ORGANIZER;CN=Lena Hofmann:mailto:lena@acme.example\nATTENDEE;CN=Anna Berg;PARTSTAT=" +
            partstat +
            ";DELEGATED-TO=\"mailto:bo@acme.example\":mailto:anna@acme.example\n"
            "COMMENT:See you\nEND:VEVENT\n"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->type, type);
    // The first field of a reply is its sender. That is the answering attendee, not the organizer,
    // named by its CN with its address in angle brackets.
    const auto* sender = std::get_if<PersonValue>(&message->fields.front().value);
    ASSERT_NE(sender, nullptr);
    EXPECT_EQ(sender->name, "Anna Berg <anna@acme.example>");
    ReleaseDecomposedMessage(message);
  }
}

// Outlook's REPLY leaves the ORGANIZER out: the meeting's chair is then the one its kvt- UID
// names, and a UID nothing here knows is refused.
TEST_F(ForeignInput, AReplyWithoutOrganizerAnswersTheChairTheUidNames) {
  // Builds a REPLY for the given UID with one accepting attendee and no ORGANIZER.
  const auto reply = [](const std::string& uid) {
    return Calendar("REPLY", "BEGIN:VEVENT\nUID:" + uid +
                                 "\nDTSTART:20261217T093000Z\n"
                                 "ATTENDEE;CN=Bo Ek;PARTSTAT=ACCEPTED:mailto:bo@partner.example\n"
                                 "END:VEVENT\n");
  };
  // A UID in the kvt- form. Its last part, percent-decoded so that %20 becomes a blank, is taken
  // as the chair.
  MessagePtr message = Read(reply("kvt-20261210T110530-20261217T103000-Anna%20Berg/Sales/Acme"));
  ASSERT_TRUE(message);
  // 9, the type an ACCEPTED PARTSTAT gives in any REPLY.
  EXPECT_EQ(message->type, 9);
  const auto ids = FieldValues<EventUniqueId>(*message, KVT_EVENTUNIQUEID);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0].chair, "Anna Berg/Sales/Acme");
  ReleaseDecomposedMessage(message);

  // A UID not in the kvt- form and unknown to the store gives no result. The reason quotes the UID
  // as received.
  EXPECT_FALSE(FromIcs(reply("040000008200E00074C5B7101A82E008")));
  EXPECT_EQ(last_.failure.reason,
            "an answer without ORGANIZER for UID 040000008200E00074C5B7101A82E008, which the "
            "store does not know: whose meeting it answers cannot be told");
}

TEST_F(ForeignInput, RepeatRuleWhereKvtHoldsItListedDatesElsewhere) {
  // 09:00 Berlin lasting 15 minutes, shared by every repeat below. Each case appends its rule
  // lines after kEvent and this.
  const std::string start = "DTSTART;TZID=Europe/Berlin:20270105T090000\nDURATION:PT15M\n";
  // A weekly rule until a date is a KVT rule.
  MessagePtr weekly = Read(
      Calendar("REQUEST",
               kEvent + start + "RRULE:FREQ=WEEKLY;UNTIL=20270209T080000Z;BYDAY=TU\nEND:VEVENT\n"));
  ASSERT_TRUE(weekly);
  auto rules = FieldValues<RepeatRule>(*weekly, KVT_REPEATALGORITHM);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].unit, 1);
  EXPECT_EQ(rules[0].adjust, 2);  // Tuesday
  EXPECT_EQ(rules[0].until, At(2027, 2, 9, 9, 0));
  ReleaseDecomposedMessage(weekly);

  // A count is a KVT rule until its last occurrence.
  MessagePtr counted =
      Read(Calendar("REQUEST", kEvent + start + "RRULE:FREQ=DAILY;COUNT=3\nEND:VEVENT\n"));
  ASSERT_TRUE(counted);
  rules = FieldValues<RepeatRule>(*counted, KVT_REPEATALGORITHM);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].unit, 0);
  EXPECT_EQ(rules[0].until, At(2027, 1, 7, 9, 0));
  EXPECT_TRUE(FieldValues<CustomDates>(*counted, KVT_REPEATCUSTOM).empty());
  ReleaseDecomposedMessage(counted);

  // Repeats that KVT cannot hold as one rule come out as listed dates: one start and one end per
  // occurrence.
  struct Case {
    const char* name;
    std::string lines;
    std::vector<DateTimeParts> starts;
    DateTimeParts lastEnd;
  } cases[] = {
      {"two weekdays",
       "RRULE:FREQ=WEEKLY;COUNT=3;BYDAY=TU,TH\n",
       {At(2027, 1, 5, 9, 0), At(2027, 1, 7, 9, 0), At(2027, 1, 12, 9, 0)},
       At(2027, 1, 12, 9, 15)},
      {"RDATE and EXDATE",
       "RRULE:FREQ=DAILY;COUNT=3\nEXDATE;TZID=Europe/Berlin:20270106T090000\n"
       "RDATE;TZID=Europe/Berlin:20270110T090000\n",
       {At(2027, 1, 5, 9, 0), At(2027, 1, 7, 9, 0), At(2027, 1, 10, 9, 0)},
       At(2027, 1, 10, 9, 15)},
      {"RDATE period of a start and a duration", "RDATE;VALUE=PERIOD:20270110T080000Z/PT2H\n",
       {At(2027, 1, 5, 9, 0), At(2027, 1, 10, 9, 0)},
       At(2027, 1, 10, 11, 0)},
  };
  // EXDATE removes the 6th and RDATE adds the 10th. An RDATE period of 08:00Z for PT2H runs from
  // 09:00 to 11:00 Berlin, so the last end is two hours after its start. The DTSTART occurrence
  // keeps the event's 15 minutes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessagePtr message = Read(Calendar("REQUEST", kEvent + start + c.lines + "END:VEVENT\n"));
    ASSERT_TRUE(message);
    auto dates = FieldValues<CustomDates>(*message, KVT_REPEATCUSTOM);
    ASSERT_EQ(dates.size(), 1u);
    EXPECT_EQ(dates[0].starts, c.starts);
    // The first end is the first start plus DURATION:PT15M, whatever the later periods last.
    EXPECT_EQ(dates[0].ends[0], At(2027, 1, 5, 9, 15));
    EXPECT_EQ(dates[0].ends.back(), c.lastEnd);
    // A message carries either listed dates or a repeat rule, never both.
    EXPECT_TRUE(FieldValues<RepeatRule>(*message, KVT_REPEATALGORITHM).empty());
    ReleaseDecomposedMessage(message);
  }
}

// An occurrence that its own VEVENT moves is moved in the listed dates; one with a topic of its
// own cannot be, and the whole is refused, naming it.
TEST_F(ForeignInput, MasterAndOverridesSharingOneUid) {
  // Two daily occurrences under one UID. The second is moved from 08:00Z to 10:00Z by its own
  // VEVENT, whose SUMMARY line the caller supplies.
  auto calendar = [](const std::string& overrideSummary) {
    return Calendar("REQUEST", std::string(kEvent) +
                                   "DTSTART:20270105T080000Z\nRRULE:FREQ=DAILY;COUNT=2\n" +
                                   "SUMMARY:Master\nEND:VEVENT\n" + kEvent +
                                   "RECURRENCE-ID:20270106T080000Z\nDTSTART:20270106T100000Z\n" +
                                   overrideSummary + "END:VEVENT\n");
  };
  // The override has the same SUMMARY as the master, so the move is folded into the listed dates:
  // 10:00Z becomes 11:00 Berlin, with no warning.
  MessagePtr message = Read(calendar("SUMMARY:Master\n"));
  ASSERT_TRUE(message);
  EXPECT_EQ(FieldValues<ValueText>(*message, KVT_BODY), std::vector<ValueText>{"Master"});
  const auto dates = FieldValues<CustomDates>(*message, KVT_REPEATCUSTOM);
  ASSERT_EQ(dates.size(), 1u);
  EXPECT_EQ(dates[0].starts,
            (std::vector<DateTimeParts>{At(2027, 1, 5, 9, 0), At(2027, 1, 6, 11, 0)}));
  EXPECT_TRUE(last_.warnings.empty());
  ReleaseDecomposedMessage(message);

  // A SUMMARY that differs from the master's refuses the whole object. The reason names the
  // RECURRENCE-ID and the UID.
  EXPECT_FALSE(FromIcs(calendar("SUMMARY:Moved\n")));
  EXPECT_EQ(last_.failure.reason,
            "RECURRENCE-ID 20270106T080000Z of UID abc-1@client.example has a SUMMARY of its own, "
            "which KVT cannot hold for one occurrence of a meeting");
}

// What libical cannot read is left out with a warning in the bridge's words that names the
// property and its line; a VEVENT of another UID is named as such, never as an override.
TEST_F(ForeignInput, WarningsNamePropertyAndLine) {
  // uid is the choice passed to FromIcs. warnings is the whole expected list, in order.
  struct Case {
    const char* name;
    std::string ics;
    std::optional<std::string> uid;
    std::vector<std::string> warnings;
  } cases[] = {
      {"RFC 5546's request with its DTEND typo",
       testing::Sample("rfc5546-4.2.1-request.ics"),
       std::nullopt,
       {"left out, unreadable: Can't parse as DATE-TIME value in DTEND property. Removing entire "
        "property: 19970701T2100000Z (DTEND, line 15)"}},
      {"RFC 5546's cancellation with its ATTENDEE typo",
       testing::Sample("rfc5546-4.2.9-cancel.ics"),
       std::nullopt,
       {"left out, unreadable: Can't parse parameter name: mailto (ATTENDEE, line 7)"}},
      {"a line that is no property",
       Calendar("REQUEST", std::string(kEvent) + "DTSTART:20270105T080000Z\ngarbage\nEND:VEVENT\n"),
       std::nullopt,
       {"left out, unreadable: Got a data line, but could not find a property name or component "
        "begin tag: garbage (line 11)"}},
      {"another UID",
       Calendar("REQUEST", std::string(kEvent) + "DTSTART:20270105T080000Z\nEND:VEVENT\n" +
                               "BEGIN:VEVENT\nUID:other@client.example\n" +
                               "DTSTART:20270106T080000Z\nEND:VEVENT\n"),
       "abc-1@client.example",
       {"the VEVENTs of UID other@client.example are not converted (UID abc-1@client.example is "
        "chosen) (UID, line 13)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(FromIcs(c.ics, c.uid)) << last_.failure.reason;
    EXPECT_EQ(last_.warnings, c.warnings);
  }
}

TEST_F(ForeignInput, SeveralUidsNeedAChoice) {
  const std::string two = Calendar(
      "REQUEST", std::string(kEvent) + "DTSTART:20270105T080000Z\nSUMMARY:One\nEND:VEVENT\n" +
                     "BEGIN:VEVENT\nUID:other@client.example\nDTSTART:20270106T080000Z\n"
                     "SUMMARY:Two\nEND:VEVENT\n");
  // Two UIDs and no choice: the object is refused, and the reason lists both UIDs, separated by a
  // comma and a blank.
  EXPECT_FALSE(FromIcs(two));
  EXPECT_NE(last_.failure.reason.find("abc-1@client.example, other@client.example"),
            std::string::npos);
  // With a choice the same text converts, and the chosen VEVENT's SUMMARY becomes the body.
  MessagePtr chosen = Read(two, "other@client.example");
  ASSERT_TRUE(chosen) << last_.failure.reason;
  EXPECT_EQ(FieldValues<ValueText>(*chosen, KVT_BODY), std::vector<ValueText>{"Two"});
  ReleaseDecomposedMessage(chosen);
}

// Each refusal is one line, found quickly.
TEST_F(ForeignInput, Refusals) {
  const std::string start = "DTSTART:20270105T080000Z\n";
  auto event = [](const std::string& lines) {
    return Calendar("REQUEST", kEvent + lines + "END:VEVENT\n");
  };
  std::string deep;
  // Fifty BEGIN:VEVENT lines, never closed, each nested inside the one before.
  for (int i = 0; i < 50; ++i) deep += "BEGIN:VEVENT\n";
  std::string junk(4096, '\0');
  // Fills with (i × 131) mod 256. Since 131 is odd, each of the 256 byte values appears exactly 16
  // times in the 4096 bytes, NUL among them.
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 131) % 256);
  // reason is a prefix that the failure reason must start with. line is the line given with the
  // failure, 0 for a fault of the text as a whole.
  struct Case {
    const char* name;
    std::string text;
    std::string reason;
    int line;
  } cases[] = {
      {"no VEVENT", Calendar("REQUEST", ""), "the iCalendar object holds no VEVENT", 0},
      {"binary junk", junk, "no iCalendar object (BEGIN:VCALENDAR) in the text", 0},
      {"deep nesting", Calendar("REQUEST", deep), "components nested deeper than 8", 12},
      {"too large", std::string(kMaxInputBytes + 1, 'A'), "the iCalendar text is larger than", 0},
      {"refresh", Calendar("REFRESH", std::string(kEvent) + "END:VEVENT\n"),
       "METHOD:REFRESH has no KVT message type", 4},
      {"TZID that names no zone",
       Calendar("REQUEST", std::string(kEvent) + "DTSTART;TZID=Nowhere/Land:20261215T090000\n"
                                                 "END:VEVENT\n"),
       "TZID Nowhere/Land names no time zone and has no VTIMEZONE", 10},
      {"TZID that is a path",
       Calendar("REQUEST", std::string(kEvent) +
                               "DTSTART;TZID=../../../../../etc/passwd:20261215T090000\n"
                               "END:VEVENT\n"),
       "TZID ../../../../../etc/passwd names no time zone", 10},
      {"VTIMEZONE without observances",
       Calendar("REQUEST", "BEGIN:VTIMEZONE\nTZID:Custom\nEND:VTIMEZONE\n" + std::string(kEvent) +
                               "DTSTART;TZID=Custom:20261215T090000\nEND:VEVENT\n"),
       "the VTIMEZONE of TZID Custom has no observance", 13},
      {"control byte in the UID",
       Calendar("REQUEST",
                "BEGIN:VEVENT\nUID:abc\b1@client.example\nDTSTAMP:20261201T080000Z\n"
                "END:VEVENT\n"),
       "the UID holds a control character", 6},
      // "\ " at the end reads as a blank, which libical would drop from the UID written back.
      {"blank at the end of the UID",
       Calendar("REQUEST",
                "BEGIN:VEVENT\nUID:abc-1@client.example \\\nDTSTAMP:20261201T080000Z\n"
                "END:VEVENT\n"),
       "the UID begins or ends with a blank", 6},
      // A KVT text ends at a NUL byte, so a value holding one would come back cut short.
      {"NUL byte in an X-KVT parameter",
       Calendar("REQUEST", std::string(kEvent) +
                               "ATTENDEE;X-KVT-REFERENCE=00258EC9%00376F:mailto:k@acme.example\n"
                               "END:VEVENT\n"),
       "a person KVT text cannot hold", 10},
      // Values libical would normalise, wrap or drop without a word, and rules and zones whose
      // expansion would not end in reasonable time.
      {"30 February", event("DTSTART:20270230T080000Z\n"),
       "DTSTART 20270230T080000Z is no valid date-time: day 30 of a month of 28 days", 10},
      {"unknown frequency", event(start + "RRULE:FREQ=BOGUS\n"),
       "RRULE FREQ=BOGUS is no frequency", 11},
      {"a second RRULE", event(start + "RRULE:FREQ=DAILY;COUNT=2\nRRULE:FREQ=WEEKLY;COUNT=2\n"),
       "a second RRULE in VEVENT (the first on line 11): only one is read", 12},
      {"RDATE period ending before it starts",
       event(start + "RDATE;VALUE=PERIOD:20270110T100000Z/20270110T090000Z\n"),
       "RDATE period 20270110T100000Z/20270110T090000Z ends before it starts", 11},
      {"DURATION past libical's sum", event(start + "DURATION:P7102W\n"),
       "DURATION P7102W is longer than 2147483647 seconds", 11},
      {"a minutely rule that never matches",
       event(start + "RRULE:FREQ=MINUTELY;BYMONTH=2;BYMONTHDAY=30\n"),
       "RRULE finds too few occurrences: after 200000 periods of its frequency it has not ended",
       11},
      {"a sparse secondly rule",
       event(start + "RRULE:FREQ=SECONDLY;BYMONTH=1;BYMONTHDAY=1;BYHOUR=0;BYMINUTE=0;BYSECOND=0\n"),
       "RRULE finds too few occurrences", 11},
      {"a zone observance repeating every minute",
       Calendar("REQUEST",
                "BEGIN:VTIMEZONE\nTZID:Hostile\nBEGIN:STANDARD\nDTSTART:19700101T000000\n"
                "RRULE:FREQ=MINUTELY\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0100\nEND:STANDARD\n"
                "END:VTIMEZONE\n" + std::string(kEvent) +
                "DTSTART;TZID=Hostile:20270105T080000\nEND:VEVENT\n"),
       "the time zones' observances repeat more often than libical can expand", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(FromIcs(c.text));
    // starts_with lets a case give only the fixed front of a reason whose end varies, as the size
    // limit's does.
    EXPECT_TRUE(last_.failure.reason.starts_with(c.reason)) << last_.failure.reason;
    // A reason must fit on a single line.
    EXPECT_EQ(last_.failure.reason.find('\n'), std::string::npos);
    EXPECT_EQ(last_.failure.line, c.line);
  }
}

// Texts the native code page (1252) cannot hold, as clients send them: a Cyrillic topic, a
// Japanese name, an emoji in a comment. The KVT text is written in UTF-8 (code page 65001), which
// it names; to-ics reads it back in that code page, and the round trip holds byte for byte. A
// text 1252 holds stays in 1252. DESCRIPTION and LOCATION have no place in KVT: each is left out
// with a warning naming its line.
TEST_F(ForeignInput, TextsTheNativeCodePageCannotHoldAreWrittenInUtf8) {
  // codePage is what the KVT text's field-50 line must name: 65001 where any text falls outside
  // 1252, else 1252.
  struct Case {
    const char* name;
    std::string lines;     // the VEVENT's own lines
    const char* codePage;  // the KVT text's
    std::string inKvt;     // a text as the KVT text holds it
    std::string inIcs;     // the same text in the iCalendar text written from the KVT text
  } cases[] = {
      {"Cyrillic topic", "SUMMARY:\xD0\x9F\xD0\xBB\xD0\xB0\xD0\xBD \xD0\xBD\xD0\xB0 2027\n", "65001",
       "\xD0\x9F\xD0\xBB\xD0\xB0\xD0\xBD \xD0\xBD\xD0\xB0 2027", "\xD0\x9F\xD0\xBB\xD0\xB0\xD0\xBD \xD0\xBD\xD0\xB0 2027"},
      {"Japanese name",
       "SUMMARY:Planning\nATTENDEE;CN=\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E;"
       "PARTSTAT=NEEDS-ACTION:mailto:yamada@client.example\n",
       "65001", "\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E <yamada@client.example>",
       "CN=\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E;"},
      {"emoji in a comment", "SUMMARY:Planning\nCOMMENT:Coffee \xF0\x9F\x99\x82\n", "65001",
       "Coffee \xF0\x9F\x99\x82", "COMMENT:Coffee \xF0\x9F\x99\x82"},
      // A person without a mail address, named in the URI form to-ics writes for one.
      {"name in our own URI form",
       "SUMMARY:Planning\nATTENDEE;PARTSTAT=NEEDS-ACTION:urn:x-kvt:Room%20%C5%A2ara\n", "65001",
       "Room \xC5\xA2" "ara", "urn:x-kvt:Room%20%C5%A2ara"},
      {"Latin-1 topic", "SUMMARY:M\xC3\xBCller und S\xC3\xB8ren\n", "1252", "M\xFCller und S\xF8ren",
       "SUMMARY:M\xC3\xBCller und S\xC3\xB8ren"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh MemoryPairs for each case, so what one case's conversions leave in pairs_ is not
    // seen by the next.
    pairs_ = testing::MemoryPairs();
    const std::string ics =
        Calendar("REQUEST", std::string(kEvent) + "DTSTART:20270105T080000Z\n" + c.lines +
                                "DESCRIPTION:Agenda\\, see the wiki\nLOCATION:Room 4\nEND:VEVENT\n");
    auto kvtText = FromIcs(ics);
    ASSERT_TRUE(kvtText) << last_.failure.reason;
    // The code page stands on its own CRLF-ended line, under field number 50.
    EXPECT_NE(kvtText->find("\r\n50::" + std::string(c.codePage) + "\r\n"), std::string::npos)
        << *kvtText;
    EXPECT_NE(kvtText->find(c.inKvt), std::string::npos) << *kvtText;
    const int lines = static_cast<int>(std::count(c.lines.begin(), c.lines.end(), '\n'));
    EXPECT_EQ(last_.warnings,
              (std::vector<std::string>{
                  "DESCRIPTION is left out: a KVT message has no place for it (DESCRIPTION, line " +
                      std::to_string(11 + lines) + ")",
                  "LOCATION is left out: a KVT message has no place for it (LOCATION, line " +
                      std::to_string(12 + lines) + ")"}));

    // to-ics writes from the KVT text. Unfolded joins folded lines, because a long line in the
    // written text may be split inside the searched text.
    const std::string again = ToIcs(*kvtText);
    EXPECT_NE(testing::Unfolded(again).find(c.inIcs), std::string::npos) << again;
    // Reading the written text back must give the very same KVT text, byte for byte.
    EXPECT_EQ(FromIcs(again), kvtText) << again;
  }
}

// Endless and huge rules are listed up to the bound, with a warning.
TEST_F(ForeignInput, ExpansionIsBounded) {
  // One rule with no end and one with a COUNT of two billion. Both are cut at kMaxOccurrences
  // listed starts with a warning, unlike the sparse rules refused above, which find too few
  // occurrences rather than too many.
  for (const char* rule : {"RRULE:FREQ=DAILY\n", "RRULE:FREQ=SECONDLY;COUNT=2000000000\n"}) {
    SCOPED_TRACE(rule);
    MessagePtr message = Read(Calendar(
        "REQUEST", std::string(kEvent) + "DTSTART:20270105T080000Z\n" + rule + "END:VEVENT\n"));
    ASSERT_TRUE(message);
    auto dates = FieldValues<CustomDates>(*message, KVT_REPEATCUSTOM);
    ASSERT_EQ(dates.size(), 1u);
    EXPECT_EQ(dates[0].starts.size(), kMaxOccurrences);
    EXPECT_FALSE(last_.warnings.empty());
    ReleaseDecomposedMessage(message);
  }
}

TEST_F(ForeignInput, KvtTextWithoutEventItemIsRefused) {
  // A KVT text with no event item at all. It decomposes, but converting it yields no iCalendar
  // text.
  MessagePtr message = KvtDecomposeKvt(
      "0::0|1|400158896\r\n50::1252\r\n3::Karl Lind|0|0|0||||||\r\n2::0\r\n1::\r\n");
  ASSERT_TRUE(message);
  // KvtToIcs takes the fixture's settings and pairs directly and returns its outcome rather than
  // filling last_.
  auto outcome = KvtToIcs(*message, settings_, pairs_);
  EXPECT_FALSE(outcome.text);
  EXPECT_EQ(outcome.failure.reason, "the KVT text holds no event item");
  ReleaseDecomposedMessage(message);
}

}  // namespace
}  // namespace kvt::ical

namespace kvt::ical {
namespace {

// A client that answers our invitation and keeps its X- properties still sends a reply.
TEST_F(ForeignInput, AnAnswerThatKeepsOurXPropertiesIsAReply) {
  // An invitation written by to-ics from a KVT text, so it carries the bridge's own X- properties.
  const std::string invitation = ToIcs(
      "0::0|1|400158896\r\n50::1252\r\n3::Karl Lind|0|0|0||||||\r\n2::0\r\n20::\r\n22::1\r\n"
      "25:7:Meeting\r\n27::15122026991000\r\n29::90\r\n"
      "23:46:Karl Lind|0112202699|0930150000|15122026991000\r\n"
      "31:32:Anna Berg/Sales/Acme|0|0|2||||||\r\n40::0\r\n21::\r\n1::\r\n");
  std::string reply = invitation;
  // 14 and 21 are the lengths of METHOD:REQUEST and PARTSTAT=NEEDS-ACTION, so each replace swaps
  // exactly that text. Everything else stays as a client that keeps it would send it, the X-
  // properties included.
  reply.replace(reply.find("METHOD:REQUEST"), 14, "METHOD:REPLY");
  reply.replace(reply.find("PARTSTAT=NEEDS-ACTION"), 21, "PARTSTAT=DECLINED");
  MessagePtr message = Read(reply);
  ASSERT_TRUE(message);
  // 10, the type a DECLINED PARTSTAT gives, so the kept X- properties did not keep the request's
  // type.
  EXPECT_EQ(message->type, 10);
  // The sender is the attendee under its KVT name, as the invitation carried it.
  EXPECT_EQ(std::get<PersonValue>(message->fields.front().value).name, "Anna Berg/Sales/Acme");
  ReleaseDecomposedMessage(message);
}

// Names and mail addresses through the address book: mailto: where a name has an address, the
// project's URI where it has none, and back to the same names.
TEST_F(ForeignInput, AddressesFromTheAddressBook) {
  // Only one name has an address, and only that address has a name. Every other lookup gives
  // nullopt.
  settings_.directory.addressOf = [](std::string_view name) -> std::optional<std::string> {
    if (name == "Anna Berg/Sales/Acme") return "anna.berg@acme.example";
    return std::nullopt;
  };
  settings_.directory.nameOf = [](std::string_view address) -> std::optional<std::string> {
    if (address == "anna.berg@acme.example") return "Anna Berg/Sales/Acme";
    return std::nullopt;
  };
  const std::string ics = ToIcs(
      "0::0|1|400158896\r\n50::1252\r\n3::Karl Lind|0|0|0||||||\r\n2::0\r\n20::\r\n22::1\r\n"
      "27::15122026991000\r\n23:46:Karl Lind|0112202699|0930150000|15122026991000\r\n"
      "31:32:Anna Berg/Sales/Acme|0|0|2||||||\r\n31:30:Bo Ek/Finance/Acme|0|0|2||||||\r\n"
      "21::\r\n1::\r\n");
  // The name with an address is written as mailto:. The other is written as urn:x-kvt: with its
  // blank as %20.
  EXPECT_NE(ics.find(":mailto:anna.berg@acme.example"), std::string::npos) << ics;
  EXPECT_NE(ics.find(":urn:x-kvt:Bo%20Ek/Finance/Acme"), std::string::npos) << ics;

  // Without CN the names come from the address book and from the URI.
  std::string bare = ics;
  // With the CN parameters erased, the reader can find names only through the address book and the
  // URI.
  for (const char* cn : {"CN=Anna Berg/Sales/Acme;", "CN=Bo Ek/Finance/Acme;"}) {
    bare.erase(bare.find(cn), std::string_view(cn).size());
  }
  // The replacement has the same 10 characters, so the rest of the line is unchanged. Only the
  // first X-KVT-TYPE is renamed.
  bare.replace(bare.find("X-KVT-TYPE"), 10, "X-OTHER-TY");  // as a client that drops ours
  MessagePtr message = Read(bare);
  ASSERT_TRUE(message);
  std::vector<std::string> names;
  for (const auto& person : FieldValues<PersonValue>(*message, KVT_EVENTATTENDEE)) {
    names.emplace_back(person.name);
  }
  // The order follows the attendees as written.
  EXPECT_EQ(names, (std::vector<std::string>{"Anna Berg/Sales/Acme", "Bo Ek/Finance/Acme"}));
  ReleaseDecomposedMessage(message);
}

// One organizer's meetings that start at the same time, more of them than seconds have passed:
// each gets a unique id of its own (moving on past the seconds taken), none is refused.
TEST_F(BridgeTest, EveryMeetingOfOneOrganizerAndStartGetsItsOwnUniqueId) {
  constexpr int kMeetings = 1500;
  std::set<std::string> ids;
  // Each object differs only in its UID. Organizer, DTSTAMP and DTSTART are the same in all of
  // them.
  for (int i = 0; i < kMeetings; ++i) {
    const std::string ics =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nMETHOD:REQUEST\r\n"
        "BEGIN:VEVENT\r\nUID:meeting-" + std::to_string(i) + "@calendar.example.com\r\n"
        "DTSTAMP:20261214T161503Z\r\nDTSTART:20270111T083000Z\r\n"
        "ORGANIZER;CN=Sam Lee:mailto:sam.lee@partner.example\r\n"
        "ATTENDEE:mailto:anna.berg@acme.example\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    // IcsToKvt is called directly and its outcome stored in last_, so a failed ASSERT below can
    // still print its reason.
    last_ = IcsToKvt(ics, settings_, pairs_);
    ASSERT_TRUE(last_.message) << i << ": " << last_.failure.reason;
    const auto unique = FieldValues<EventUniqueId>(*last_.message, KVT_EVENTUNIQUEID);
    // The message is released before the checks, so a failing ASSERT below does not leave it
    // unreleased.
    ReleaseDecomposedMessage(last_.message);
    ASSERT_EQ(unique.size(), 1u);
    // The created time, formatted as 14 digits from year to second; 32 bytes hold them with the
    // NUL. Only created goes into the set, so two meetings sharing a created second would count
    // once and fail the size check.
    char created[32];
    std::snprintf(created, sizeof created, "%04d%02d%02d%02d%02d%02d", unique[0].created.year,
                  unique[0].created.month, unique[0].created.day, unique[0].created.hour,
                  unique[0].created.minute, unique[0].created.second);
    ids.insert(created);
  }
  // All 1500 created times must be distinct.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kMeetings));
}

}  // namespace
}  // namespace kvt::ical

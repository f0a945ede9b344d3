// The line a refusal or warning names is that of the property at fault, where a property of the
// same name stands earlier in another component or another VEVENT.

#include <gtest/gtest.h>

#include <string>

#include "bridge_fixture.h"

namespace kvt::ical {
namespace {

using testing::BridgeTest;
using testing::Calendar;

// Runs each case through BridgeTest's FromIcs, which leaves its outcome in last_: a failure reason
// and line on refusal, and the warnings otherwise.
class SourceLines : public BridgeTest {};

constexpr const char* kHead =
    "UID:abc-1@client.example\nDTSTAMP:20261201T080000Z\n"
    "ORGANIZER;CN=Lena Hofmann:mailto:lena@acme.example\n";

// A zone of its own with an RRULE in each observance (lines 5 to 19 of Calendar's text).
constexpr const char* kZone =
    "BEGIN:VTIMEZONE\nTZID:Custom\n"
    "BEGIN:STANDARD\nDTSTART:19701025T030000\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\n"
    "TZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nEND:STANDARD\n"
    "BEGIN:DAYLIGHT\nDTSTART:19700329T020000\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\n"
    "TZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nEND:DAYLIGHT\n"
    "END:VTIMEZONE\n";

std::string Event(const std::string& lines) {
  return "BEGIN:VEVENT\n" + std::string(kHead) + lines + "END:VEVENT\n";
}

TEST_F(SourceLines, RefusalsNameTheLineOfThePropertyAtFault) {
  struct Case {
    const char* name;
    std::string text;
    std::string reason;  // how the refusal begins
    // One-based line in Calendar's text. In the second case the third event opens on 21, so 25 is
    // its RECURRENCE-ID line, not its DTEND on 27.
    int line;
  } cases[] = {
      {"the event's RRULE after the zone's",
       Calendar("REQUEST", std::string(kZone) +
                               Event("DTSTART;TZID=Custom:20270105T080000\n"
                                     "RRULE:FREQ=MINUTELY;BYMONTH=2;BYMONTHDAY=30\n")),
       "RRULE finds too few occurrences", 25},
      {"the second changed occurrence ends before it starts",
       Calendar("REQUEST",
                Event("DTSTART:20270105T080000Z\nDTEND:20270105T090000Z\n"
                      "RRULE:FREQ=DAILY;COUNT=5\n") +
                    Event("RECURRENCE-ID:20270106T080000Z\nDTSTART:20270106T100000Z\n"
                          "DTEND:20270106T110000Z\n") +
                    Event("RECURRENCE-ID:20270107T080000Z\nDTSTART:20270107T100000Z\n"
                          "DTEND:20270107T090000Z\n")),
       "RECURRENCE-ID 20270107T080000Z of UID abc-1@client.example ends before it starts", 25},
      // libical reads each date of an RDATE list as a property of its own: the lines after it
      // are still told apart.
      {"an RDATE period after an RDATE list",
       Calendar("REQUEST", Event("DTSTART:20270105T080000Z\n"
                                 "RDATE:20270110T080000Z,20270111T080000Z,20270112T080000Z\n"
                                 "EXDATE:20270110T080000Z,20270111T080000Z\n"
                                 "RDATE;VALUE=PERIOD:20270110T080000Z/20270110T070000Z\n")),
       "RDATE period 20270110T080000Z/20270110T070000Z ends before it starts", 12},
      {"the event's DTEND after a free-busy object's",
       Calendar("REQUEST", "BEGIN:VFREEBUSY\nUID:busy@client.example\nDTSTART:20270105T080000Z\n"
                           "DTEND:20270105T090000Z\nEND:VFREEBUSY\n" +
                               Event("DTSTART:20270105T080000Z\nDTEND:20270105T070000Z\n")),
       "DTEND lies before DTSTART", 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A refusal makes FromIcs false and fills last_.failure.
    EXPECT_FALSE(FromIcs(c.text));
    // The prefix alone is checked: the rest of the reason can carry more detail.
    EXPECT_TRUE(last_.failure.reason.starts_with(c.reason)) << last_.failure.reason;
    EXPECT_EQ(last_.failure.line, c.line);
  }
}

TEST_F(SourceLines, WarningsNameTheLineOfThePropertyTheyConcern) {
  struct Case {
    const char* name;
    std::string text;
    // Matched against the end of a warning, which closes with the property name and its line.
    std::string warning;
  } cases[] = {
      {"the event's DESCRIPTION after its alarm's",
       Calendar("REQUEST", Event("DTSTART:20270105T080000Z\n"
                                 "BEGIN:VALARM\nACTION:DISPLAY\nDESCRIPTION:Reminder\n"
                                 "TRIGGER:-PT15M\nEND:VALARM\nDESCRIPTION:Agenda\n")),
       "DESCRIPTION is left out: a KVT message has no place for it (DESCRIPTION, line 15)"},
      {"an unreadable DTEND after a readable one of another VEVENT",
       Calendar("REQUEST", Event("DTSTART:20270105T080000Z\nDTEND:20270105T090000Z\n") +
                               "BEGIN:VEVENT\nUID:other@client.example\n"
                               "DTSTART:20270106T080000Z\nDTEND:2027010\nEND:VEVENT\n"),
       "left out, unreadable: Can't parse as DATE-TIME value in DTEND property. Removing entire "
       "property: 2027010 (DTEND, line 15)"},
      // libical moves each VTIMEZONE before the VEVENTs, the last one first.
      {"an event written before two zones",
       Calendar("REQUEST", Event("DTSTART:20270105T080000Z\nDESCRIPTION:Agenda\n") + kZone +
                               "BEGIN:VTIMEZONE\nTZID:Other\nBEGIN:STANDARD\n"
                               "DTSTART:19700101T000000\nTZOFFSETFROM:+0100\n"
                               "TZOFFSETTO:+0100\nEND:STANDARD\nEND:VTIMEZONE\n"),
       "DESCRIPTION is left out: a KVT message has no place for it (DESCRIPTION, line 10)"},
      {"the endless RRULE after the zone's",
       Calendar("REQUEST", std::string(kZone) + Event("DTSTART:20270105T080000Z\n"
                                                      "RRULE:FREQ=WEEKLY\n")),
       "(RRULE, line 25)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // On an unexpected refusal, the reason is printed.
    EXPECT_TRUE(FromIcs(c.text, "abc-1@client.example")) << last_.failure.reason;
    bool found = false;
    // Any warning in the list may match. The order and number of warnings are not checked.
    for (const auto& warning : last_.warnings) found = found || warning.ends_with(c.warning);
    EXPECT_TRUE(found) << ::testing::PrintToString(last_.warnings);
  }
}

}  // namespace
}  // namespace kvt::ical

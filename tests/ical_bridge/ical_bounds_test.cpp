// The pass that bounds an iCalendar text before libical reads it: structure as libical reads it
// (unfolded, parameters on BEGIN, CR LF and LF), mismatched ENDs, and each documented bound.

#include <gtest/gtest.h>

#include <string>

#include "ical_bridge/ical_bounds.h"
#include "support/row_name.h"

namespace kvt::ical {
namespace {

std::string Repeat(const std::string& line, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += line;
  return text;
}

const std::string kOpen = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\n";
// Rows that fail before the end, such as "line too long", leave kClose off: their expected reason
// shows the line bound is reported ahead of the check for components never closed.
const std::string kClose = "END:VEVENT\r\nEND:VCALENDAR\r\n";

// One row of both suites: the text to check, the reason CheckIcalBounds must give word for word,
// and the line it must name.
struct BoundsCase {
  const char* name;
  std::string text;
  const char* reason;  // null: within the bounds
  int line;
};

// No members of its own; both suites feed their rows to the one test below.
class IcalBounds : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(IcalBounds, AreCheckedAsLibicalReadsTheText) {
  // An empty result means the text is within every bound; otherwise it carries the reason and the
  // line.
  const auto failure = CheckIcalBounds(GetParam().text);
  if (GetParam().reason == nullptr) {
    // Google Test evaluates the streamed message only when the expectation fails, so
    // failure->reason is read only when a failure is present.
    EXPECT_FALSE(failure) << failure->reason;
    return;
  }
  // ASSERT ends the test here, so the two dereferences below never run on an empty result.
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->reason, GetParam().reason);
  EXPECT_EQ(failure->line, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, IcalBounds,
    ::testing::Values(
        BoundsCase{"plain", kOpen + "SUMMARY:x\r\n" + kClose, nullptr, 0},
        BoundsCase{"lf only", "BEGIN:VCALENDAR\nBEGIN:VEVENT\nEND:VEVENT\nEND:VCALENDAR\n",
                   nullptr, 0},
        BoundsCase{"lower case names", "begin:vcalendar\r\nend:VCALENDAR\r\n", nullptr, 0},
        BoundsCase{"end of another component",
                   kOpen + "END:VCALENDAR\r\n" + kClose,
                   "END:VCALENDAR inside VEVENT, which it does not close", 4},
        BoundsCase{"end without begin", "END:VEVENT\r\n", "END:VEVENT closes no component", 1},
        BoundsCase{"never closed", kOpen, "BEGIN:VEVENT is never closed", 3},
        BoundsCase{"begin with a parameter",
                   "BEGIN:VCALENDAR\r\nBEGIN;X=1:VEVENT\r\nEND:VCALENDAR\r\n",
                   "END:VCALENDAR inside VEVENT, which it does not close", 3},
        BoundsCase{"begin folded", "BEGIN:VCALENDAR\r\nBEG\r\n IN:VEVENT\r\nEND:VCALENDAR\r\n",
                   "END:VCALENDAR inside VEVENT, which it does not close", 4},
        BoundsCase{"nested deeper than 8",
                   "BEGIN:VCALENDAR\r\n" + Repeat("BEGIN:X-C\r\n", 8),
                   "components nested deeper than 8", 9},
        BoundsCase{"too many components",
                   "BEGIN:VCALENDAR\r\n" + Repeat("BEGIN:VEVENT\r\nEND:VEVENT\r\n", kMaxComponents),
                   "more than 10000 components", 20000},
        BoundsCase{"too many lines",
                   kOpen +
                       Repeat("BEGIN:X-C\r\n" + Repeat("X-A:1\r\n", kMaxProperties) +
                                  "END:X-C\r\n",
                              kMaxLines / kMaxProperties) +
                       kClose,
                   "more than 100000 lines", 100001},
        BoundsCase{"too many properties in one component",
                   kOpen + Repeat("X-A:1\r\n", kMaxProperties + 1) + kClose,
                   "VEVENT has more than 10000 properties", 10004},
        BoundsCase{"line too long", kOpen + "SUMMARY:" + std::string(kMaxLineBytes, 'a') + "\r\n",
                   "a line longer than 65536 bytes", 4},
        BoundsCase{"line too long once unfolded",
                   kOpen + "SUMMARY:" + Repeat(std::string(70, 'a') + "\r\n ", 1000) + "\r\n",
                   "a line longer than 65536 bytes", 4},
        BoundsCase{"too many parameters",
                   kOpen + "ATTENDEE" + Repeat(";X-P=1", kMaxParameters + 1) + ":mailto:a@b\r\n",
                   "ATTENDEE has more than 100 parameters", 4},
        BoundsCase{"quoted separators are no parameters",
                   kOpen + "ATTENDEE;CN=\"" + Repeat(";:", 200) + "\":mailto:a@b\r\n" + kClose,
                   nullptr, 0},
        BoundsCase{"a list libical would cut",
                   kOpen + "EXDATE:20270101T000000Z" + Repeat(",20270101T000000Z", 500) + "\r\n",
                   "EXDATE lists more than 500 values on one line", 4},
        BoundsCase{"invalid utf-8", kOpen + "SUMMARY:Caf\xE9\r\n" + kClose,
                   "SUMMARY is not valid UTF-8", 4},
        BoundsCase{"overlong utf-8", kOpen + "ATTENDEE;CN=\xC0\xAF:mailto:a@b\r\n" + kClose,
                   "ATTENDEE is not valid UTF-8", 4},
        BoundsCase{"utf-8 split by a fold",
                   kOpen + "SUMMARY:Caf\xC3\r\n \xA9\r\n" + kClose, nullptr, 0},
        BoundsCase{"too large", std::string(kMaxInputBytes + 1, 'A'),
                   "the iCalendar text is larger than 4194304 bytes", 0}),
    kvt::testing::RowName());

// Values libical would normalise or wrap without a word are refused, naming property and line;
// sound ones, and forms libical itself reports as unreadable, pass.
std::string InEvent(const std::string& line) { return kOpen + line + "\r\n" + kClose; }

const std::string kZoneOpen = "BEGIN:VCALENDAR\r\nBEGIN:VTIMEZONE\r\nTZID:Z\r\n";
// "1,2,...,days"
std::string DayList(int days) {
  std::string list = "1";
  for (int day = 2; day <= days; ++day) list.append(",").append(std::to_string(day));
  return list;
}

// One STANDARD observance with the same +0100 offset on both sides, so only its DTSTART and RRULE
// vary between rows. A yearly rule gives about one step a year up to 2582; every minute for the
// single month its UNTIL allows gives 31 × 1440 = 44640 steps, under the bound, while an endless
// minutely rule exceeds it.
std::string Observance(const std::string& start, const std::string& rule) {
  return "BEGIN:STANDARD\r\nDTSTART:" + start + "\r\nRRULE:" + rule +
         "\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Values, IcalBounds,
    ::testing::Values(
        BoundsCase{"month 13", InEvent("DTSTART:20271301T100000Z"),
                   "DTSTART 20271301T100000Z is no valid date-time: month 13", 4},
        BoundsCase{"30 February", InEvent("DTEND;TZID=Europe/Berlin:20270230T100000"),
                   "DTEND 20270230T100000 is no valid date-time: day 30 of a month of 28 days", 4},
        BoundsCase{"29 February of a leap year", InEvent("DTSTART:20280229T100000"),
                   nullptr, 0},
        // libical counts every fourth year a leap year before 1753 and expands rules so.
        BoundsCase{"29 February 1400, as libical counts", InEvent("RDATE:14000229T100000"),
                   nullptr, 0},
        BoundsCase{"29 February 1900", InEvent("RDATE:19000229T100000"),
                   "RDATE 19000229T100000 is no valid date-time: day 29 of a month of 28 days",
                   4},
        BoundsCase{"hour 25", InEvent("RECURRENCE-ID:20270105T250000Z"),
                   "RECURRENCE-ID 20270105T250000Z is no valid date-time: hour 25", 4},
        BoundsCase{"year 0000", InEvent("DTSTART;VALUE=DATE:00000105"),
                   "DTSTART 00000105 is no valid date: year 0", 4},
        BoundsCase{"a leap second", InEvent("DTSTART:20161231T235960Z"), nullptr, 0},
        BoundsCase{"unreadable form left to libical", InEvent("DTSTART:2027-01-05"),
                   nullptr, 0},
        BoundsCase{"one value of an EXDATE list",
                   InEvent("EXDATE:20270105T100000Z,20270132T100000Z"),
                   "EXDATE 20270132T100000Z is no valid date-time: day 32 of a month of 31 days",
                   4},
        BoundsCase{"end of an RDATE period",
                   InEvent("RDATE;VALUE=PERIOD:20270105T100000Z/20270105T246000Z"),
                   "RDATE 20270105T246000Z is no valid date-time: hour 24", 4},
        BoundsCase{"DURATION past libical's fields", InEvent("DURATION:PT4294967296S"),
                   "DURATION PT4294967296S is longer than 2147483647 seconds (about 68 years), "
                   "the most that is read",
                   4},
        BoundsCase{"DURATION past libical's sum", InEvent("DURATION:P7102W"),
                   "DURATION P7102W is longer than 2147483647 seconds (about 68 years), "
                   "the most that is read",
                   4},
        BoundsCase{"DURATION of an RDATE period",
                   InEvent("RDATE;VALUE=PERIOD:20270105T100000Z/P9999999W"),
                   "RDATE P9999999W is longer than 2147483647 seconds (about 68 years), the most "
                   "that is read",
                   4},
        BoundsCase{"a long DURATION that is read", InEvent("DURATION:P3550W1DT2H"),
                   nullptr, 0},
        BoundsCase{"INTERVAL=0", InEvent("RRULE:FREQ=DAILY;INTERVAL=0"),
                   "RRULE INTERVAL=0 is no interval (1 to 32767)", 4},
        BoundsCase{"INTERVAL past a short", InEvent("RRULE:FREQ=DAILY;INTERVAL=65537"),
                   "RRULE INTERVAL=65537 is no interval (1 to 32767)", 4},
        BoundsCase{"negative COUNT", InEvent("RRULE:FREQ=DAILY;COUNT=-3"),
                   "RRULE COUNT=-3 is no count (1 to 2147483647)", 4},
        BoundsCase{"UNTIL with COUNT",
                   InEvent("RRULE:FREQ=WEEKLY;UNTIL=20270301T000000Z;COUNT=4"),
                   "RRULE has both COUNT and UNTIL, which exclude each other", 4},
        BoundsCase{"invalid UNTIL", InEvent("RRULE:FREQ=WEEKLY;UNTIL=20271301"),
                   "RRULE UNTIL 20271301 is no valid date: month 13", 4},
        BoundsCase{"unknown FREQ", InEvent("RRULE:FREQ=BOGUS;COUNT=3"),
                   "RRULE FREQ=BOGUS is no frequency", 4},
        BoundsCase{"no FREQ", InEvent("RRULE:COUNT=3"), "RRULE has no FREQ", 4},
        BoundsCase{"a second RRULE",
                   InEvent("RRULE:FREQ=DAILY;COUNT=3\r\nRRULE:FREQ=WEEKLY"),
                   "a second RRULE in VEVENT (the first on line 4): only one is read", 5},
        BoundsCase{"a rule in each of two events",
                   kOpen + "RRULE:FREQ=DAILY\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\n"
                           "RRULE:FREQ=DAILY\r\n" + kClose,
                   nullptr, 0},
        BoundsCase{"observances of a real zone since 1601",
                   kZoneOpen + Observance("16011028T030000", "FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10") +
                       Observance("16010325T020000", "FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3") +
                       "END:VTIMEZONE\r\nEND:VCALENDAR\r\n",
                   nullptr, 0},
        BoundsCase{"an observance repeating every minute",
                   kZoneOpen + Observance("19700101T000000", "FREQ=MINUTELY") +
                       "END:VTIMEZONE\r\nEND:VCALENDAR\r\n",
                   "the time zones' observances repeat more often than libical can expand: more "
                   "than 100000 steps up to the year 2582",
                   6},
        BoundsCase{"an observance repeating every minute for a month",
                   kZoneOpen + Observance("19700101T000000", "FREQ=MINUTELY;UNTIL=19700201T000000Z") +
                       "END:VTIMEZONE\r\nEND:VCALENDAR\r\n",
                   nullptr, 0},
        BoundsCase{"an observance of many days a year",
                   kZoneOpen + Observance("16010101T000000", "FREQ=YEARLY;BYYEARDAY=" + DayList(120)) +
                   "END:VTIMEZONE\r\nEND:VCALENDAR\r\n",
                   "the time zones' observances repeat more often than libical can expand: more "
                   "than 100000 steps up to the year 2582",
                   6}),
    kvt::testing::RowName());

}  // namespace
}  // namespace kvt::ical

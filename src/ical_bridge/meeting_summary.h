#pragma once

// What a person reads beside a calendar: the first meeting of an iTIP message in a few texts.
// to-ics gives it of the calendar it writes (IcsOutcome::summary), so the text made is never
// read again; SummariseCalendarText reads one from mail.

#include <optional>
#include <string>
#include <string_view>

namespace kvt::ical {

struct MeetingSummary {
  std::string method;  // METHOD, upper case
  std::string title;   // SUMMARY
  std::string start;   // "2026-12-15 10:00 (Europe/Berlin)"; empty when there is none
  std::string end;
  std::string organizer;  // CN, else the address
  std::string location;
  std::string answer;  // a reply's PARTSTAT, upper case
  std::string comment;
};

// The first VEVENT of a UTF-8 iCalendar text, read within the bounds of ical_bounds.h; none
// when it cannot be read. A reply's answer is that of the ATTENDEE of the answering address,
// else of the first ATTENDEE.
std::optional<MeetingSummary> SummariseCalendarText(std::string_view text,
                                                    std::string_view answering = {});

}  // namespace kvt::ical

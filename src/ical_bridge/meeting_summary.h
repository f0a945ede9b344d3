#pragma once

// What a person reads beside a calendar: the first meeting of an iTIP message in a few texts.
// Both directions give it of the calendar they hold (IcsOutcome::summary, KvtOutcome::summary),
// so that no text is parsed again to show it.

#include <string>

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

}  // namespace kvt::ical

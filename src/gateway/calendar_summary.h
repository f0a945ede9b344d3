#pragma once

// What a person reads beside the calendar: the meeting of an iTIP message in a few lines, and a
// subject for a message that has none.

#include <string>

#include "ical_bridge/meeting_summary.h"

namespace kvt::gateway {

// The bridge reads it: libical is the bridge's alone.
using CalendarSummary = ical::MeetingSummary;

// "Invitation: Quarterly planning", "Cancelled: ...", "Accepted: ...".
std::string SubjectOf(const CalendarSummary& summary);

// What a person reads of the meeting: the subject line, when, where, who.
std::string MeetingText(const CalendarSummary& summary);
// The text/plain alternative of an iMIP message: the meeting and how to answer it.
std::string PlainTextOf(const CalendarSummary& summary);

}  // namespace kvt::gateway

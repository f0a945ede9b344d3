#pragma once

// The summary (meeting_summary.h) of a calendar libical holds: the bridge's own trees.

#include <libical/ical.h>

#include <optional>
#include <string_view>

#include "ical_bridge/meeting_summary.h"

namespace kvt::ical {

// The calendar is a VCALENDAR, or holds one (an XROOT of several objects).
std::optional<MeetingSummary> SummaryOf(icalcomponent* calendar, std::string_view answering = {});

}  // namespace kvt::ical

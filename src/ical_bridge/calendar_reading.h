#pragma once

// What the gateway asks of an iCalendar text from mail before it converts it, read within the
// bounds of ical_bounds.h: libical is the bridge's alone.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvt::ical {

// The METHOD of the text's VCALENDAR (the first, of several) as written; empty when it has
// none or the text cannot be read.
std::string CalendarMethod(std::string_view text);

// For each VEVENT of a VCALENDAR text, the mail addresses of its ORGANIZERs (organizers) or its
// ATTENDEEs, "mailto:" taken off ("" for an address of another scheme). None when the text
// cannot be read or is no VCALENDAR.
std::optional<std::vector<std::vector<std::string>>> EventPeople(std::string_view text,
                                                                 bool organizers);

}  // namespace kvt::ical

/*
 * Builds a MeetingSummary from a libical tree: SummaryOf finds the VCALENDAR and its first VEVENT,
 * then fills each text through helpers that turn absent values into empty strings. Times become
 * readable text with their zone, people become their CN or bare address, and only a REPLY gets an
 * answer, taken from an attendee's PARTSTAT.
 */
#include "ical_bridge/meeting_summary_of.h"

#include <strings.h>

#include <cstdio>
#include <string>


namespace kvt::ical {
namespace {

// A null libical text becomes an empty string, so a missing value leaves its summary field empty.
std::string Text(const char* text) {
  return text == nullptr ? std::string() : std::string(text);
}

// Gives "2026-12-15" for a DATE, else "2026-12-15 10:00" plus " (zone)", the zone being the TZID
// parameter or "UTC" for a UTC time; a floating time has no suffix, and a missing property or null
// time gives an empty text.
std::string TimeText(icalproperty* property) {
  if (property == nullptr) return {};
  const icaltimetype time = icalvalue_get_datetime(icalproperty_get_value(property));
  if (icaltime_is_null_time(time)) return {};
  char text[40];
  if (time.is_date) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", time.year, time.month, time.day);
    return text;
  }
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", time.year, time.month, time.day,
                time.hour, time.minute);
  std::string zone;
  if (icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER)) {
    zone = Text(icalparameter_get_tzid(tzid));
  } else if (icaltime_is_utc(time)) {
    zone = "UTC";
  }
  return zone.empty() ? std::string(text) : std::string(text) + " (" + zone + ")";
}

// The CN when present and non-empty, else the value with a leading "mailto:" or "MAILTO:" cut;
// other letter cases keep their scheme.
std::string PersonText(icalproperty* property) {
  if (property == nullptr) return {};
  if (icalparameter* cn = icalproperty_get_first_parameter(property, ICAL_CN_PARAMETER)) {
    if (const char* name = icalparameter_get_cn(cn); name != nullptr && *name != '\0') return name;
  }
  std::string address = Text(icalproperty_get_value_as_string(property));
  if (address.rfind("mailto:", 0) == 0 || address.rfind("MAILTO:", 0) == 0) address.erase(0, 7);
  return address;
}

// The answer of a reply: the PARTSTAT of the answering attendee (by address), else the first.
std::string AnswerOf(icalcomponent* event, std::string_view answering) {
  icalproperty* attendee = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY);
  for (icalproperty* p = attendee; p != nullptr && !answering.empty();
       p = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY)) {
    const std::string address = Text(icalproperty_get_value_as_string(p));
    if (address.size() == answering.size() + 7 &&
        strncasecmp(address.c_str() + 7, answering.data(), answering.size()) == 0) {
      attendee = p;
      break;
    }
  }
  // No ATTENDEE, or one without PARTSTAT, leaves the answer empty.
  if (attendee == nullptr) return {};
  icalparameter* status = icalproperty_get_first_parameter(attendee, ICAL_PARTSTAT_PARAMETER);
  return status == nullptr ? std::string()
                           : Text(icalparameter_enum_to_string(icalparameter_get_partstat(status)));
}

}  // namespace

std::optional<MeetingSummary> SummaryOf(icalcomponent* calendar, std::string_view answering) {
  if (calendar == nullptr) return std::nullopt;
  icalcomponent* top = calendar;
  // Only the first VCALENDAR and its first VEVENT are read; if either is missing there is no
  // summary.
  if (icalcomponent_isa(top) != ICAL_VCALENDAR_COMPONENT) {
    top = icalcomponent_get_first_component(top, ICAL_VCALENDAR_COMPONENT);
  }
  if (top == nullptr) return std::nullopt;
  icalcomponent* event = icalcomponent_get_first_component(top, ICAL_VEVENT_COMPONENT);
  if (event == nullptr) return std::nullopt;
  MeetingSummary summary;
  if (icalproperty* method = icalcomponent_get_first_property(top, ICAL_METHOD_PROPERTY)) {
    summary.method = Text(icalproperty_get_value_as_string(method));
  }
  summary.title = Text(icalcomponent_get_summary(event));
  summary.location = Text(icalcomponent_get_location(event));
  summary.comment = Text(icalcomponent_get_comment(event));
  summary.start = TimeText(icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY));
  summary.end = TimeText(icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY));
  summary.organizer = PersonText(icalcomponent_get_first_property(event, ICAL_ORGANIZER_PROPERTY));
  if (summary.method == "REPLY") summary.answer = AnswerOf(event, answering);
  return summary;
}

}  // namespace kvt::ical

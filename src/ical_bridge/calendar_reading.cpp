/*
 * Reads the METHOD and the organizer or attendee addresses of an iCalendar text without converting
 * it. Each call parses its own copy of the text, and Component frees the tree when the call
 * returns. A text that fails CheckIcalBounds is never parsed and reads as one that cannot be read.
 */
#include "ical_bridge/calendar_reading.h"

#include <strings.h>

#include "ical_bridge/ical_bounds.h"
#include "ical_bridge/ical_handles.h"

namespace kvt::ical {
namespace {

// Only text within the bounds reaches the parser, whose cost grows faster than the text.
Component ParseBounded(std::string_view text) {
  // A true result of the bounds check refuses the text. The copy gives the parser the terminated
  // string it needs.
  if (CheckIcalBounds(text)) return nullptr;
  const std::string copy(text);
  return Component(icalparser_parse_string(copy.c_str()));
}

std::string MailAddress(icalproperty* property) {
  const char* value = icalproperty_get_value_as_string(property);
  std::string_view address = value == nullptr ? "" : value;
  // mailto: is matched in any letter case. Any other scheme, or a property without a value, gives
  // the empty text.
  if (address.size() < 7 || strncasecmp(address.data(), "mailto:", 7) != 0) return {};
  return std::string(address.substr(7));
}

}  // namespace

std::string CalendarMethod(std::string_view text) {
  const Component calendar = ParseBounded(text);
  if (!calendar) return {};
  icalcomponent* top = calendar.get();
  // When the parsed top is not itself a VCALENDAR, its first VCALENDAR child is used; with none
  // there is no METHOD.
  if (icalcomponent_isa(top) != ICAL_VCALENDAR_COMPONENT) {
    top = icalcomponent_get_first_component(top, ICAL_VCALENDAR_COMPONENT);
    if (top == nullptr) return {};
  }
  icalproperty* method = icalcomponent_get_first_property(top, ICAL_METHOD_PROPERTY);
  if (method == nullptr) return {};
  const char* written = icalproperty_get_value_as_string(method);
  return written == nullptr ? std::string() : std::string(written);
}

std::optional<std::vector<std::vector<std::string>>> EventPeople(std::string_view text,
                                                                 bool organizers) {
  const Component calendar = ParseBounded(text);
  // Unlike CalendarMethod, only a text whose top component is a VCALENDAR is read here.
  if (!calendar || icalcomponent_isa(calendar.get()) != ICAL_VCALENDAR_COMPONENT) {
    return std::nullopt;
  }
  const icalproperty_kind kind = organizers ? ICAL_ORGANIZER_PROPERTY : ICAL_ATTENDEE_PROPERTY;
  std::vector<std::vector<std::string>> events;
  icalcomponent* top = calendar.get();
  for (icalcomponent* event = icalcomponent_get_first_component(top, ICAL_VEVENT_COMPONENT);
       event != nullptr; event = icalcomponent_get_next_component(top, ICAL_VEVENT_COMPONENT)) {
    // Every VEVENT gets an entry, empty when it has no such property, so the indices follow the
    // VEVENTs in order.
    std::vector<std::string>& people = events.emplace_back();
    for (icalproperty* p = icalcomponent_get_first_property(event, kind); p != nullptr;
         p = icalcomponent_get_next_property(event, kind)) {
      people.push_back(MailAddress(p));
    }
  }
  return events;
}

}  // namespace kvt::ical

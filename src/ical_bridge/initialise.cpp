// libical's built-in zones, loaded whole at once, so that no conversion loads one while another
// reads the list.

#include <libical/ical.h>

#include <mutex>

#include "ical_bridge/bridge.h"

namespace kvt::ical {

void InitialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    icalarray* zones = icaltimezone_get_builtin_timezones();
    for (size_t i = 0; zones != nullptr && i < zones->num_elements; ++i) {
      auto* zone = static_cast<icaltimezone*>(icalarray_element_at(zones, i));
      icaltimezone_get_component(zone);
    }
  });
}

}  // namespace kvt::ical

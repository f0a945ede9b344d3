#include "ical_bridge/server_zone_component.h"

#include <climits>
#include <map>
#include <mutex>
#include <utility>

namespace kvt::ical {
namespace {

// A server has one zone and its meetings start in a few years: more than this many kept is no
// server's use, and the copies past it are made afresh rather than kept.
constexpr std::size_t kMostKept = 256;

Component Truncated(icaltimezone* zone, const std::string& name, std::optional<int> fromYear) {
  icalcomponent* whole = icaltimezone_get_component(zone);
  if (whole == nullptr) return nullptr;
  Component copy(icalcomponent_new_clone(whole));
  if (fromYear) {
    icaltimetype from = icaltime_from_day_of_year(1, *fromYear);
    // The first observance starts with a DATE-TIME, as an observance's DTSTART must.
    from.is_date = 0;
    from.hour = from.minute = from.second = 0;
    from.zone = icaltimezone_get_utc_timezone();
    icaltimezone_truncate_vtimezone(copy.get(), from, icaltime_null_time(), 0);
  }
  // The zone is named as the server names it, the name every TZID here uses.
  if (icalproperty* tzid = icalcomponent_get_first_property(copy.get(), ICAL_TZID_PROPERTY)) {
    icalproperty_set_tzid(tzid, name.c_str());
  }
  return copy;
}

}  // namespace

Component ServerZoneComponent(icaltimezone* zone, const std::string& name,
                              std::optional<int> fromYear) {
  // Kept for the process: each entry is written once, under the lock, and only copied after.
  static std::mutex lock;
  static std::map<std::pair<std::string, int>, Component> kept;
  std::lock_guard<std::mutex> hold(lock);
  auto key = std::make_pair(name, fromYear.value_or(INT_MIN));
  auto found = kept.find(key);
  if (found == kept.end()) {
    Component made = Truncated(zone, name, fromYear);
    if (!made || kept.size() >= kMostKept) return made;
    found = kept.emplace(std::move(key), std::move(made)).first;
  }
  return Component(icalcomponent_new_clone(found->second.get()));
}

}  // namespace kvt::ical

/*
 * Resolves a TZID from a foreign calendar object to a libical zone. It tries, in order, the
 * object's own VTIMEZONE, then a builtin tz database zone (also with leading path parts stripped),
 * then a Windows zone name mapped through ICU, then a fixed offset spelled in the name.
 * Fixed-offset zones are built once per offset and kept in a process-wide map under a mutex, so
 * the returned pointers stay valid for the life of the process. Failure gives null, with a reason
 * in why.
 */
#include "ical_bridge/tzid_zone.h"

#include <unicode/ucal.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "ical_bridge/ical_handles.h"
#include "ical_bridge/ical_time.h"

namespace kvt::ical {
namespace {

// Only a STANDARD or DAYLIGHT sub-component gives a zone an offset; a bare VTIMEZONE has none.
bool HasObservance(icaltimezone* zone) {
  icalcomponent* component = icaltimezone_get_component(zone);
  return component != nullptr &&
         (icalcomponent_get_first_component(component, ICAL_XSTANDARD_COMPONENT) != nullptr ||
          icalcomponent_get_first_component(component, ICAL_XDAYLIGHT_COMPONENT) != nullptr);
}

// A zone of the tz database the TZID names, whole or after a vendor's prefix of path parts.
icaltimezone* DatabaseZone(std::string_view tzid) {
  // Example: "/softwarestudio.org/Tzfile/America/Chicago" tries
  // "softwarestudio.org/Tzfile/America/Chicago", then "Tzfile/America/Chicago", then
  // "America/Chicago", which is found. Failing that, it would try the last part alone, "Chicago".
  for (std::string_view rest = tzid;;) {
    while (rest.starts_with('/')) rest.remove_prefix(1);
    if (rest.empty()) return nullptr;
    if (icaltimezone* zone = BuiltinZone(std::string(rest))) return zone;
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return nullptr;
    // The slash is kept here; the next pass strips it.
    rest.remove_prefix(slash);
  }
}

// The tz database zone of a Windows zone name ("W. Europe Standard Time"), by the CLDR mapping
// ICU carries, for the world region ("001"); the names are ASCII.
icaltimezone* WindowsZone(std::string_view tzid) {
  std::array<UChar, 128> windows{};
  // Names of 128 or more characters are refused. Each printable ASCII byte is widened into one
  // UChar; any other byte refuses the name.
  if (tzid.empty() || tzid.size() >= windows.size()) return nullptr;
  for (std::size_t i = 0; i < tzid.size(); ++i) {
    const auto c = static_cast<unsigned char>(tzid[i]);
    if (c < 0x20 || c > 0x7e) return nullptr;
    windows[i] = c;
  }
  std::array<UChar, 128> iana{};
  UErrorCode status = U_ZERO_ERROR;
  // A null region asks ICU for the world ("001") mapping; the result is the length of the tz
  // database ID.
  const int32_t length =
      ucal_getTimeZoneIDForWindowsID(windows.data(), static_cast<int32_t>(tzid.size()), nullptr,
                                     iana.data(), static_cast<int32_t>(iana.size()), &status);
  // Failure, no mapping (length 0), or a result that would not fit leaves the name unmapped.
  if (U_FAILURE(status) || length <= 0 || length >= static_cast<int32_t>(iana.size())) {
    return nullptr;
  }
  std::string name;
  for (int32_t i = 0; i < length; ++i) {
    // Non-ASCII output is refused so that narrowing each UChar to a char loses nothing.
    if (iana[i] > 0x7e) return nullptr;
    name += static_cast<char>(iana[i]);
  }
  return BuiltinZone(name);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An offset written "-07:00", "-7", "+0530", "-05.00": seconds east of UTC; none for anything
// else or beyond 14 hours.
std::optional<int> OffsetOf(std::string_view text) {
  // Traces: "-7" gives one digit, so -25200; "+0530" gives four digits, so 19800; "-05.00" gives
  // two digits, then '.', then "00", so -18000. "+123" (three digits) and "+05:3" give none.
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return std::nullopt;
  const int sign = text.front() == '-' ? -1 : 1;
  text.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < text.size() && IsDigit(text[digits])) ++digits;
  int hours = 0, minutes = 0;
  if (digits == 1 || digits == 2) {
    hours = std::stoi(std::string(text.substr(0, digits)));
    text.remove_prefix(digits);
    if (!text.empty()) {
      if (text.front() != ':' && text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
      if (text.size() != 2 || !IsDigit(text[0]) || !IsDigit(text[1])) return std::nullopt;
      minutes = (text[0] - '0') * 10 + (text[1] - '0');
    }
  } else if (digits == 4 && text.size() == 4) {
    hours = (text[0] - '0') * 10 + (text[1] - '0');
    minutes = (text[2] - '0') * 10 + (text[3] - '0');
  } else {
    return std::nullopt;
  }
  // Up to ±14:00 exactly; minutes above 59 are refused even if the hours are in range.
  if (hours > 14 || minutes > 59 || (hours == 14 && minutes > 0)) return std::nullopt;
  return sign * (hours * 3600 + minutes * 60);
}

// The offset part of a name "UTC-07:00" or "GMT-05.00/-04.00", after "UTC" or "GMT".
std::optional<std::string_view> OffsetPart(std::string_view tzid) {
  // At least one character must follow the prefix. The prefix is matched case-sensitively.
  if (tzid.size() < 4) return std::nullopt;
  const std::string_view head = tzid.substr(0, 3);
  if (head != "UTC" && head != "GMT") return std::nullopt;
  return tzid.substr(3);
}

// One zone per offset for the life of the process, as libical keeps its builtin zones.
icaltimezone* FixedZone(int seconds) {
  static std::mutex guard;
  static std::map<int, OwnedTimezone> zones;
  const std::lock_guard lock(guard);
  if (auto found = zones.find(seconds); found != zones.end()) return found->second.get();
  // Offsets from OffsetOf are whole minutes, so dividing by 60 loses nothing. Example: -25200
  // gives 420 minutes and the name "UTC-07:00".
  const int minutes = std::abs(seconds) / 60;
  char name[16];
  std::snprintf(name, sizeof name, "UTC%c%02d:%02d", seconds < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  Component vtimezone(icalcomponent_new_vtimezone());
  icalcomponent_add_property(vtimezone.get(), icalproperty_new_tzid(name));
  Component standard(icalcomponent_new_xstandard());
  icalcomponent_add_property(standard.get(),
                             icalproperty_new_dtstart(icaltime_from_string("16010101T000000")));
  icalcomponent_add_property(standard.get(), icalproperty_new_tzoffsetfrom(seconds));
  icalcomponent_add_property(standard.get(), icalproperty_new_tzoffsetto(seconds));
  icalcomponent_add_property(standard.get(), icalproperty_new_tzname(name));
  Add(vtimezone.get(), std::move(standard));
  OwnedTimezone zone(icaltimezone_new());
  // On failure nothing is cached, and vtimezone is freed by its handle.
  if (!zone || icaltimezone_set_component(zone.get(), vtimezone.get()) == 0) return nullptr;
  (void)vtimezone.release();  // the zone owns it now
  return zones.emplace(seconds, std::move(zone)).first->second.get();
}

}  // namespace

icaltimezone* ZoneOfForeignTzid(const std::string& tzid, icalcomponent* calendar,
                                std::string& why) {
  bool emptyVtimezone = false;
  if (calendar != nullptr) {
    // The object's own VTIMEZONE comes first, but only if it has an observance.
    if (icaltimezone* zone = icalcomponent_get_timezone(calendar, tzid.c_str())) {
      if (HasObservance(zone)) return zone;
      emptyVtimezone = true;  // no offset at all: only its name can say one
    }
  }
  if (icaltimezone* zone = DatabaseZone(tzid)) return zone;
  if (icaltimezone* zone = WindowsZone(tzid)) return zone;
  if (auto offsets = OffsetPart(tzid)) {
    const auto slash = offsets->find('/');
    if (auto offset = OffsetOf(offsets->substr(0, slash))) {
      if (slash == std::string_view::npos) {
        // A FixedZone failure falls through to the general reason below.
        if (icaltimezone* zone = FixedZone(*offset)) return zone;
      } else if (OffsetOf(offsets->substr(slash + 1))) {
        why = "TZID " + tzid +
              " names a standard and a summer offset but not when summer time applies";
        return nullptr;
      }
    }
  }
  // The reason depends on whether the object carried a VTIMEZONE of that name without observances.
  why = emptyVtimezone ? "the VTIMEZONE of TZID " + tzid + " has no observance, so no offset"
                       : "TZID " + tzid + " names no time zone and has no VTIMEZONE";
  return nullptr;
}

}  // namespace kvt::ical

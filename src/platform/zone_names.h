#pragma once

// Zone names as users and TZ give them, and the zone of the tz database each one means.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The name under which a zone named as a user or TZ names it is known (":Europe/Berlin",
// "/usr/share/zoneinfo/Europe/Berlin" and "posix/Europe/Berlin" are "Europe/Berlin"); none, with
// why, for a name the conversion cannot use ("right/...", "Factory", no zone).
std::optional<std::string> UsableTimeZone(std::string_view name, std::string& why);

}  // namespace platform

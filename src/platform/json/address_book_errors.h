#pragma once

// How the ADDRESS BOOK JSON readers name what they refuse. Internal to the JSON library.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::json {

inline constexpr std::string_view kUsersView = "$Users";
inline constexpr std::string_view kNamesKey = "names";

// "$Users[entry].key: why" ("$Users[entry]: why" without a key).
inline std::string EntryError(std::size_t entry, std::string_view key, std::string_view why) {
  std::string where = std::string(kUsersView) + "[" + std::to_string(entry) + "]";
  if (!key.empty()) where += "." + std::string(key);
  return where + ": " + std::string(why);
}

}  // namespace platform::json

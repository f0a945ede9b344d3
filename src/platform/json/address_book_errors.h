#pragma once

// How the ADDRESS BOOK JSON readers name what they refuse. Internal to the JSON library.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::json {

inline constexpr std::string_view kUsersView = "$Users";
inline constexpr std::string_view kNamesKey = "names";

// "$Users[entry].key: why" ("$Users[entry]: why" without a key).
// Appended piece by piece into one string: no temporary is concatenated into another.
inline std::string EntryError(std::size_t entry, std::string_view key, std::string_view why) {
  std::string text(kUsersView);
  text.append("[").append(std::to_string(entry)).append("]");
  if (!key.empty()) text.append(".").append(key);
  text.append(": ").append(why);
  return text;
}

}  // namespace platform::json

#pragma once

// JSON text parsed with a bound on its nesting. Every document the tool reads (a note, an
// address book, a decomposed message) nests a few levels; a deeper one is refused before
// anything that walks it recursively could exhaust the stack.

#include <string>
#include <string_view>

#include "platform/json/note_json.h"

namespace platform::json {

inline constexpr int kMaxJsonDepth = 64;

// What a reader throws at the first value, key or container nested deeper than kMaxJsonDepth.
inline JsonError TooDeeplyNested() {
  return JsonError("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
}

// Throws nlohmann's parse_error or out_of_range (a number no double holds) for bad text, and
// JsonError for text nested deeper than kMaxJsonDepth.
template <typename Json>
Json ParseBoundedJson(std::string_view text) {
  auto withinDepth = [](int depth, typename Json::parse_event_t /*event*/, Json& /*parsed*/) {
    if (depth > kMaxJsonDepth) throw TooDeeplyNested();
    return true;
  };
  return Json::parse(text, withinDepth);
}

}  // namespace platform::json

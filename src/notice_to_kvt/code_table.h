#pragma once

// Codes of the notice ("NoticeType", "KalStatus", "RepeatUnit" ...) and what they stand for, as
// constant tables of rows read by one lookup with an explicit default.

#include <cstddef>
#include <string_view>

namespace kvt {

template <typename Key, typename Value>
struct CodeRow {
  Key key;
  Value value;
};

// Texts compare exactly, case-sensitive.
template <typename Value>
using TextCode = CodeRow<std::string_view, Value>;

// The value of the row whose key equals key; fallback when none does.
template <typename Key, typename Value, std::size_t N, typename Lookup>
constexpr Value LookupCode(const CodeRow<Key, Value> (&table)[N], const Lookup& key,
                           Value fallback) {
  for (const auto& row : table) {
    if (row.key == key) return row.value;
  }
  return fallback;
}

}  // namespace kvt

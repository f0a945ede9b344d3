#pragma once

// Codes and what they stand for ("NoticeType" letters, "KalStatus" texts, keyword handlers ...)
// as constant tables of rows, read by one lookup with an explicit default.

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

// The first row whose column equals key; null when none does.
template <typename Row, std::size_t N, typename Column, typename Key>
constexpr const Row* FindRow(const Row (&table)[N], Column Row::*column, const Key& key) {
  for (const Row& row : table) {
    if (row.*column == key) return &row;
  }
  return nullptr;
}

// The same with the row to take when none matches.
template <typename Row, std::size_t N, typename Column, typename Key>
constexpr const Row& FindRow(const Row (&table)[N], Column Row::*column, const Key& key,
                             const Row& fallback) {
  const Row* row = FindRow(table, column, key);
  return row != nullptr ? *row : fallback;
}

// The value of the row whose key equals key; fallback when none does.
template <typename Key, typename Value, std::size_t N, typename Lookup>
constexpr Value LookupCode(const CodeRow<Key, Value> (&table)[N], const Lookup& key,
                           Value fallback) {
  const auto* row = FindRow(table, &CodeRow<Key, Value>::key, key);
  return row != nullptr ? row->value : fallback;
}

}  // namespace kvt

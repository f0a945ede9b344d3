/*
 * Looks up an entry's item values by a linear scan in listed order, and wraps a single question
 * into one Directory::Find call.
 */
#include "conversion_context/directory.h"

#include <array>

namespace kvt {

std::string_view DirectoryEntry::Item(std::string_view name) const {
  for (const auto& [item, value] : items) {
    if (item == name) return value;
  }
  return {};
}

std::vector<std::string_view> DirectoryEntry::Values(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [item, value] : items) {
    if (item == name) values.push_back(value);
  }
  return values;
}

DirectoryAnswer FindOne(const Directory& directory, LookupBy by, std::string_view key) {
  const std::array query{DirectoryQuery{by, std::string(key)}};
  auto answers = directory.Find(query);
  // Find owes exactly one answer per query, so any other count is treated as the directory being
  // unavailable rather than as not found.
  if (answers.size() != 1) {
    return {DirectoryAnswer::State::kUnavailable, {}, "the directory gave no answer"};
  }
  return std::move(answers.front());
}

}  // namespace kvt

#pragma once

// An index over the address book's names, built whenever the book is set, so that a lookup
// costs the same in a book of a hundred entries as in one of a million. It hands out
// candidates only; the caller still applies the matching rules to each, so the index can never
// change what matches. Internal to the platform library.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/address_book.h"

namespace platform::detail {

class AddressIndex {
 public:
  AddressIndex() = default;
  // Every entry under the canonical form and common name of each of its names, letter case
  // ignored.
  explicit AddressIndex(const std::vector<AddressBookEntry>& entries);

  // Entries that may match name, in address-book order, each once: those filed under the
  // name's canonical form (given, as CanonicalForm makes it) and, for a name without "/", under
  // the name as a common name.
  std::vector<uint32_t> Candidates(std::string_view name,
                                   const std::optional<std::string>& canonical) const;

 private:
  // Keys hash to buckets; a bucket's entries lie in entries_[starts_[b], starts_[b + 1]),
  // in address-book order, so building the index is linear and needs no sort.
  std::vector<uint32_t> starts_;
  std::vector<uint32_t> entries_;
  uint64_t mask_ = 0;

  std::vector<uint32_t> Bucket(std::string_view key) const;
};

}  // namespace platform::detail

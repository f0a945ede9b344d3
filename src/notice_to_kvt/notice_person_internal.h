#pragma once

// The people of a notice as KVT person values, with what the address book says of them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host_access/kalvero_entries.h"
#include "kvt_format/values.h"

namespace kvt {

struct PersonCodes {
  uint32_t personKind = 0;
  uint32_t personFlags = 0;
  uint32_t entryType = 0;
};

// A person value as this direction makes them: the entry's agent name, calendar server and
// calendar path translated to native characters, the reference id as given, no extra text.
// None when a translation fails.
[[nodiscard]] std::optional<PersonValue> NoticePerson(std::string_view name,
                                                      const PersonCodes& codes,
                                                      const KalveroEntry& details,
                                                      std::string_view reference);

}  // namespace kvt

#pragma once

// The people of a notice as KVT person values, with what the address book says of them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kvt_format/values.h"

namespace kvt {

// A person's Kalvero details from the address book, in the platform's character set; empty
// texts when the address book has none.
struct KalveroDetails {
  std::string agentName;
  std::string calendarServer;
  std::string calendarPath;
};

// Looks up "KalveroAgentName", "KalveroCalendarServer" and "KalveroCalendarPath" of a name
// (native characters), in that order; none when a lookup fails.
[[nodiscard]] std::optional<KalveroDetails> LookupKalveroDetails(std::string_view name);

struct PersonCodes {
  uint32_t personKind = 0;
  uint32_t personFlags = 0;
  uint32_t entryType = 0;
};

// A person value as this direction makes them: the details translated to native characters,
// the reference id as given, no extra text. None when a translation fails.
[[nodiscard]] std::optional<PersonValue> NoticePerson(std::string_view name,
                                                      const PersonCodes& codes,
                                                      const KalveroDetails& details,
                                                      std::string_view reference);

}  // namespace kvt

#pragma once

// The platform's text lists in memory blocks, as the module keeps its recipient and agent
// lists: a handle and the list's size in bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/velto_api.h"

namespace kvt {

struct NameList {
  platform::MemHandle handle = 0;
  uint16_t size = 0;
};

// A new empty list, left unlocked. False when it cannot be made.
bool NewEmptyNameList(NameList& list);
// The list's entries in order; none when the list cannot be locked or an entry cannot be read.
std::optional<std::vector<std::string>> NameListEntries(platform::MemHandle list);
// Appends text as the list's new last entry.
bool AppendNameListEntry(NameList& list, std::string_view text);
// The most bytes a name list can take: its size is a 16-bit number.
constexpr std::size_t kNameListLimit = 65535;
// Whether text fits in the list as one more entry (its 2-byte length and its bytes).
bool NameListHasRoomFor(const NameList& list, std::string_view text);

}  // namespace kvt

#pragma once

// Binary values of the notice items that are appended raw: time lists and note references.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "entry/identifier_text.h"
#include "platform/timestamp.h"

namespace kvt {

using TimePair = std::pair<platform::Timestamp, platform::Timestamp>;

// A time list: 16-bit count of single timestamps, 16-bit count of pairs, the singles, the pairs.
// Callers keep both counts within 16 bits.
std::vector<std::byte> TimeListValue(std::span<const platform::Timestamp> singles,
                                     std::span<const TimePair> pairs);

// A note-reference list of one entry: a 16-bit count of 1 and the 16-byte identifier.
std::vector<std::byte> NoteReferenceValue(const IdentifierWords& identifier);

}  // namespace kvt

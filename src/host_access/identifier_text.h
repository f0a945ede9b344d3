#pragma once

// A 16-byte identifier as text: 32 upper-case hexadecimal digits, four groups of 8 holding the
// identifier's little-endian 32-bit words in the order second, first, fourth, third. For an
// identifier made of two timestamps this is each timestamp printed high word first.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/timestamp.h"

namespace kvt {

using IdentifierWords = std::array<uint32_t, 4>;  // words 0 to 3 of the 16 bytes

std::string FormatIdentifierText(const IdentifierWords& words);
// Four groups of up to 8 hexadecimal digits, either case, into words 1, 0, 3, 2; words for
// which no digits are found stay 0.
IdentifierWords ParseIdentifierText(std::string_view text);

// Reads groups of up to 8 hexadecimal digits, either case, one after the other, each after
// the blanks before it (as "%08X" reads them), into groups in order. Stops at the first group
// without digits and returns how many groups were read; the others are left as they are.
std::size_t ReadHexGroups(std::string_view text, std::span<uint32_t> groups);

// Two timestamps as one identifier (first at bytes 0 to 7, second at 8 to 15).
IdentifierWords IdentifierFromTimestamps(const platform::Timestamp& first,
                                         const platform::Timestamp& second);

}  // namespace kvt

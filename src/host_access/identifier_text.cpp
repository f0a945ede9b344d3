/*
 * Converts a four-word identifier to and from text. Formatting is done by the platform's
 * UniversalIdText. Parsing reads four hexadecimal groups with ReadHexGroups and then swaps each
 * pair of groups back into word order. Identifiers made from two timestamps take their words from
 * each timestamp's low and high halves.
 */
#include "host_access/identifier_text.h"

#include <algorithm>

#include "platform/item_values.h"

namespace kvt {
std::string FormatIdentifierText(const IdentifierWords& words) {
  platform::UniversalId id;
  std::copy(words.begin(), words.end(), id.words);
  return platform::UniversalIdText(id);
}

IdentifierWords ParseIdentifierText(std::string_view text) {
  // Zeroed so that groups ReadHexGroups stops before yield 0 words.
  std::array<uint32_t, 4> groups{};
  ReadHexGroups(text, groups);
  // The groups hold words 1, 0, 3, 2.
  return {groups[1], groups[0], groups[3], groups[2]};
}

std::size_t ReadHexGroups(std::string_view text, std::span<uint32_t> groups) {
  constexpr std::size_t kDigitsPerGroup = 8;
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  std::size_t pos = 0;
  std::size_t read = 0;
  for (; read < groups.size(); ++read) {
    // When only blanks remain, find_first_not_of gives npos. The min clamps it to the end, so the
    // group reads no digits and the loop stops.
    pos = std::min(text.find_first_not_of(kBlanks, pos), text.size());
    uint32_t value = 0;
    std::size_t digits = 0;
    // A ninth digit starts the next group: "123456789" reads 0x12345678 and then 0x9.
    for (; digits < kDigitsPerGroup && pos < text.size(); ++digits, ++pos) {
      const int digit = platform::HexDigitValue(text[pos]);
      if (digit < 0) break;
      value = (value << 4) | static_cast<uint32_t>(digit);
    }
    if (digits == 0) break;
    groups[read] = value;
  }
  return read;
}

IdentifierWords IdentifierFromTimestamps(const platform::Timestamp& first,
                                         const platform::Timestamp& second) {
  // Low word before high word for each timestamp.
  return {first.low, first.high, second.low, second.high};
}

}  // namespace kvt

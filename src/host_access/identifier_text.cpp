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
  constexpr std::size_t kWordOrder[4] = {1, 0, 3, 2};
  IdentifierWords words{};
  std::size_t pos = 0;
  for (std::size_t group : kWordOrder) {
    uint32_t value = 0;
    std::size_t digits = 0;
    for (; digits < 8 && pos < text.size(); ++digits, ++pos) {
      const int digit = platform::HexDigitValue(text[pos]);
      if (digit < 0) break;
      value = (value << 4) | static_cast<uint32_t>(digit);
    }
    if (digits == 0) break;
    words[group] = value;
  }
  return words;
}

IdentifierWords IdentifierFromTimestamps(const platform::Timestamp& first,
                                         const platform::Timestamp& second) {
  return {first.low, first.high, second.low, second.high};
}

}  // namespace kvt

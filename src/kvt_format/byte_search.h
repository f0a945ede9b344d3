#pragma once

// Finds the first of a few bytes in a text, eight bytes to a step: the reader's hot loops look
// for line breaks and sub-field delimiters, which are rare against the bytes between them.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kvt {

// Offset of the first byte of text at or after from that is a or b, or text.size().
inline std::size_t FindEither(std::string_view text, std::size_t from, char a, char b) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    const uint64_t patternA = kOnes * static_cast<unsigned char>(a);
    const uint64_t patternB = kOnes * static_cast<unsigned char>(b);
    for (; from + sizeof(uint64_t) <= size; from += sizeof(uint64_t)) {
      uint64_t word = 0;
      std::memcpy(&word, data + from, sizeof word);
      // A zero byte of word ^ pattern is a match; the lowest flag always marks a real one.
      const uint64_t differenceA = word ^ patternA;
      const uint64_t differenceB = word ^ patternB;
      const uint64_t hits = ((differenceA - kOnes) & ~differenceA & kHighs) |
                            ((differenceB - kOnes) & ~differenceB & kHighs);
      if (hits != 0) return from + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
    }
  }
  for (; from < size; ++from) {
    if (data[from] == a || data[from] == b) return from;
  }
  return size;
}

// Whether any byte of text has its high bit set.
inline bool HasHighByte(std::string_view text) {
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  std::size_t i = 0;
  uint64_t seen = 0;
  for (; i + sizeof(uint64_t) <= text.size(); i += sizeof(uint64_t)) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + i, sizeof word);
    seen |= word;
  }
  for (; i < text.size(); ++i) seen |= static_cast<unsigned char>(text[i]);
  return (seen & kHighs) != 0;
}

}  // namespace kvt

#pragma once

// Finds the first of a few bytes in a text, eight bytes to a step: the reader's hot loops look
// for line breaks and sub-field delimiters, which are rare against the bytes between them.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kvt {

// Offset of the first byte of text at or after from that is one of wanted, or text.size().
inline std::size_t FindFirstOf(std::string_view text, std::size_t from, std::string_view wanted) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  constexpr std::size_t kMostWordWanted = 4;
  if (std::endian::native == std::endian::little && wanted.size() <= kMostWordWanted) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHighs = 0x8080808080808080ULL;
    uint64_t patterns[kMostWordWanted] = {};
    for (std::size_t w = 0; w < wanted.size(); ++w) {
      patterns[w] = kOnes * static_cast<unsigned char>(wanted[w]);
    }
    for (; from + sizeof(uint64_t) <= size; from += sizeof(uint64_t)) {
      uint64_t word = 0;
      std::memcpy(&word, data + from, sizeof word);
      uint64_t hits = 0;
      for (std::size_t w = 0; w < wanted.size(); ++w) {
        // A zero byte of word ^ pattern is a match; the lowest flag always marks a real one.
        const uint64_t difference = word ^ patterns[w];
        hits |= (difference - kOnes) & ~difference & kHighs;
      }
      if (hits != 0) return from + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
    }
  }
  for (; from < size; ++from) {
    for (const char c : wanted) {
      if (data[from] == c) return from;
    }
  }
  return size;
}

}  // namespace kvt

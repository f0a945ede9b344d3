#pragma once

// Finds the first of a few bytes in a text, sixteen or eight bytes to a step: the reader's hot
// loops look for line breaks and sub-field delimiters, which are rare against the bytes between
// them.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvt {

// Bit i set where bytes[i] is c, for the sixteen bytes from bytes: the one step every search
// below is built on.
inline uint32_t BlockMask(const char* bytes, char c) {
#if defined(__SSE2__)
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(c))));
#else
  uint32_t mask = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (bytes[i] == c) mask |= uint32_t{1} << i;
  }
  return mask;
#endif
}

// Offset of the first byte of text at or after from that is a or b, or text.size().
inline std::size_t FindEither(std::string_view text, std::size_t from, char a, char b) {
  const char* const data = text.data();
  const std::size_t size = text.size();
#if defined(__SSE2__)
  if (size >= 16 && from < size) {
    // Sixteen bytes to a step; the last step reads the final sixteen bytes of the text again,
    // ignoring those before from, so that no byte past the end is read.
    for (;;) {
      const std::size_t block = std::min(from, size - 16);
      uint32_t hits = BlockMask(data + block, a) | BlockMask(data + block, b);
      hits >>= from - block;
      if (hits != 0) return from + static_cast<std::size_t>(std::countr_zero(hits));
      if (block + 16 >= size) return size;
      from = block + 16;
    }
  }
#endif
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

// The offsets of the a and b bytes of a text in order, found sixteen bytes at a time and kept
// between calls, so that a run of short tokens costs a few instructions each rather than a
// fresh search per token.
class ByteStops {
 public:
  ByteStops() = default;
  ByteStops(std::string_view text, char a, char b) : text_(text), a_(a), b_(b) {}

  // The first stop at or after from, or text.size(); from never goes back between calls.
  std::size_t NextFrom(std::size_t from) {
    const std::size_t size = text_.size();
    while (from < size) {
      if (from < blockEnd_) {
        // The last block of a text may start before from: the bytes between were looked at
        // by the call before, which found no stop there.
        const std::size_t skip = from > blockBase_ ? from - blockBase_ : 0;
        const uint32_t ahead = mask_ & (~uint32_t{0} << skip);
        if (ahead != 0) return blockBase_ + static_cast<std::size_t>(std::countr_zero(ahead));
        from = blockEnd_;
        continue;
      }
      Load(from);
    }
    return size;
  }

 private:
  static constexpr std::size_t kBlock = 16;

  // The block holding from: sixteen bytes from there, or the last sixteen of the text (bits
  // before from are masked off when asked), or the whole of a shorter text.
  void Load(std::size_t from) {
    const std::size_t size = text_.size();
    if (size < kBlock) {
      blockBase_ = 0;
      blockEnd_ = size;
      mask_ = 0;
      for (std::size_t i = 0; i < size; ++i) {
        if (text_[i] == a_ || text_[i] == b_) mask_ |= uint32_t{1} << i;
      }
      return;
    }
    blockBase_ = std::min(from, size - kBlock);
    blockEnd_ = blockBase_ + kBlock;
    const char* const bytes = text_.data() + blockBase_;
    mask_ = BlockMask(bytes, a_) | BlockMask(bytes, b_);
  }

  std::string_view text_;
  char a_ = 0;
  char b_ = 0;
  std::size_t blockBase_ = 0;
  std::size_t blockEnd_ = 0;  // nothing loaded while it is 0
  uint32_t mask_ = 0;         // bit i: text_[blockBase_ + i] is a stop
};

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

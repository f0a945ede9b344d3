#pragma once

// Decimal numbers appended straight to a text, as "%u", "%0Nu" and "%d" print them, without a
// round through the formatted-output machinery.

#include <array>
#include <charconv>
#include <cstdint>
#include <string>

namespace kvt {

// number with at least minDigits digits, zeros in front.
inline void AppendDecimal(std::string& out, uint32_t number, std::size_t minDigits = 1) {
  std::array<char, 10> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
  const auto length = static_cast<std::size_t>(end - digits.data());
  if (length < minDigits) out.append(minDigits - length, '0');
  out.append(digits.data(), length);
}

inline void AppendSignedDecimal(std::string& out, int32_t number) {
  std::array<char, 11> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
  out.append(digits.data(), end);
}

}  // namespace kvt

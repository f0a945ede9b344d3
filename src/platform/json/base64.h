#pragma once

// Base64 (RFC 4648, with padding) for the bytes of files and raw values in JSON.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::json {

std::string EncodeBase64(std::span<const std::byte> bytes);
// None for text that is not canonical base64 (wrong alphabet, length or padding).
std::optional<std::vector<std::byte>> DecodeBase64(std::string_view text);

}  // namespace platform::json

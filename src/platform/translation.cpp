// Translation between the native code page and the platform's character set (UTF-8). A
// character the target cannot hold, or a byte sequence that is no character of the source,
// fails the translation: a substituted character would put a wrong name or text into a note or
// a message. Only the display form, for people reading a log, shows such characters as "?".
// The result is cut at a character boundary.

#include <utility>

#include "platform/charset_library.h"
#include "platform/platform_registry.h"
#include "platform/support_library.h"

namespace platform {
namespace {

constexpr uint32_t kUtf8 = 65001;

std::size_t Utf8CharLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// The length of the character starting at text[at] in the code page.
std::size_t CharLength(uint32_t codePage, std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length =
      codePage == kUtf8 ? Utf8CharLength(lead) : (IsLeadByte(codePage, lead) ? 2 : 1);
  return std::min(length, text.size() - at);
}

// Character by character, so that one bad character costs only itself: a character that the
// target cannot hold shows as one "?"; so does a byte that starts no character of the source,
// and the bytes after it are read again, so that none is lost with it.
std::string ConvertForDisplay(uint32_t to, uint32_t from, std::string_view text) {
  std::string result;
  if (ConvertCodePage(to, from, result, text) == kCharsetOk) return result;
  result.clear();
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = CharLength(from, text, at);
    const std::string_view character = text.substr(at, length);
    std::string one;
    if (ConvertCodePage(to, from, one, character) == kCharsetOk) {
      result += one;
      at += length;
      continue;
    }
    result += '?';
    const bool isCharacter = ConvertCodePage(kUtf8, from, one, character) == kCharsetOk;
    at += isCharacter ? length : 1;
  }
  return result;
}

std::string_view CutAtCharacter(uint32_t codePage, std::string_view text, uint16_t size) {
  if (size == 0) return {};
  const std::size_t limit = size - 1u;
  if (text.size() <= limit) return text;  // no character can cross the limit
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t length = CharLength(codePage, text, end);
    if (end + length > limit) break;
    end += length;
  }
  return text.substr(0, end);
}

struct Direction {
  uint32_t from;
  uint32_t to;
};

Direction DirectionOf(uint16_t mode) {
  const uint32_t native = NativeCodePage();
  return mode == kNativeToPlatform ? Direction{native, kUtf8} : Direction{kUtf8, native};
}

std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

uint16_t TranslateText(uint16_t mode, std::string_view source, std::string& target,
                       uint16_t size) {
  target.clear();
  return detail::Guarded("TranslateText", uint16_t{0}, [&]() -> uint16_t {
    if (mode != kNativeToPlatform && mode != kPlatformToNative) return 0;
    const Direction direction = DirectionOf(mode);
    // Converted in place and cut there: a conversion that fails leaves target as it is, empty.
    if (ConvertCodePage(direction.to, direction.from, target, UpToNul(source)) != kCharsetOk) {
      return 0;
    }
    target.resize(CutAtCharacter(direction.to, target, size).size());
    return static_cast<uint16_t>(target.size());
  });
}

std::string TranslateTextForDisplay(uint16_t mode, std::string_view source) {
  if (mode != kNativeToPlatform && mode != kPlatformToNative) return {};
  const Direction direction = DirectionOf(mode);
  return ConvertForDisplay(direction.to, direction.from, UpToNul(source));
}

bool IsNativeLeadByte(unsigned char byte) { return IsLeadByte(NativeCodePage(), byte); }

}  // namespace platform

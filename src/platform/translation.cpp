// Translation between the native code page and the platform's character set (UTF-8). A
// character the target cannot hold, or a byte sequence that is no character of the source,
// becomes "?", so a translation always gives text. The result is cut at a character boundary.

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

std::string Convert(uint32_t to, uint32_t from, std::string_view text) {
  std::string result;
  if (ConvertCodePage(to, from, result, text) == kCharsetOk) return result;
  // Character by character, so that one bad character costs only itself.
  result.clear();
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = CharLength(from, text, at);
    std::string one;
    if (ConvertCodePage(to, from, one, text.substr(at, length)) == kCharsetOk) {
      result += one;
    } else {
      result += '?';
    }
    at += length;
  }
  return result;
}

std::string_view CutAtCharacter(uint32_t codePage, std::string_view text, uint16_t size) {
  if (size == 0) return {};
  const std::size_t limit = size - 1u;
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t length = CharLength(codePage, text, end);
    if (end + length > limit) break;
    end += length;
  }
  return text.substr(0, end);
}

}  // namespace

uint16_t TranslateText(uint16_t mode, std::string_view source, std::string& target,
                       uint16_t size) {
  target.clear();
  return detail::Guarded("TranslateText", uint16_t{0}, [&]() -> uint16_t {
    if (mode != kNativeToPlatform && mode != kPlatformToNative) return 0;
    const uint32_t native = NativeCodePage();
    const uint32_t from = mode == kNativeToPlatform ? native : kUtf8;
    const uint32_t to = mode == kNativeToPlatform ? kUtf8 : native;
    const std::string converted = Convert(to, from, source.substr(0, source.find('\0')));
    target = std::string(CutAtCharacter(to, converted, size));
    return static_cast<uint16_t>(target.size());
  });
}

bool IsNativeLeadByte(unsigned char byte) { return IsLeadByte(NativeCodePage(), byte); }

}  // namespace platform

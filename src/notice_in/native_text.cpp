#include "notice_in/native_text.h"

#include <algorithm>
#include <cstdint>

#include "platform/velto_api.h"

namespace kvt {
namespace {

// Room for a text that grows to three times its length, within the platform's 16-bit sizes.
uint16_t TranslationSize(std::string_view text) {
  return static_cast<uint16_t>(std::min<std::size_t>(3 * text.size() + 1, 0xFFFF));
}

std::optional<std::string> Translate(uint16_t mode, std::string_view text) {
  std::string translated;
  platform::TranslateText(mode, text, translated, TranslationSize(text));
  if (translated.empty() && !text.empty()) return std::nullopt;
  return translated;
}

}  // namespace

std::optional<std::string> ToPlatformText(std::string_view native) {
  return Translate(platform::kNativeToPlatform, native);
}

std::optional<std::string> ToNativeText(std::string_view platformText) {
  return Translate(platform::kPlatformToNative, platformText);
}

}  // namespace kvt

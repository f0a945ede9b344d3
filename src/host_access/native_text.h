#pragma once

// Texts, whole, between the native character set, in which the module and
// the KVT text hold them, and the platform's, in which notes and the address book hold them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvt {

// None when the translation fails (a character that the target cannot hold, or bytes that are
// no character of the source: nothing is substituted); the failure is logged at the detail
// level naming the item that the text belongs to.
[[nodiscard]] std::optional<std::string> ToPlatformText(std::string_view native, std::string_view item);
[[nodiscard]] std::optional<std::string> ToNativeText(std::string_view platformText, std::string_view item);

// Logs at the detail level that the text of the item could not be translated in that
// direction (platform::kNativeToPlatform or kPlatformToNative).
void LogUntranslatable(uint16_t mode, std::string_view item);

}  // namespace kvt

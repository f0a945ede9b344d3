#pragma once

// Texts, whole, between the native character set, in which the module and
// the KVT text hold them, and the platform's, in which notes and the address book hold them.

#include <optional>
#include <string>
#include <string_view>

namespace kvt {

// None when the translation fails: a text is never translated to nothing.
[[nodiscard]] std::optional<std::string> ToPlatformText(std::string_view native);
[[nodiscard]] std::optional<std::string> ToNativeText(std::string_view platformText);

}  // namespace kvt

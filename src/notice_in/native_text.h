#pragma once

// Short texts (names, file names) between the native character set, in which the module and
// the KVT text hold them, and the platform's, in which notes and the address book hold them.

#include <string>
#include <string_view>

namespace kvt {

std::string ToPlatformText(std::string_view native);
std::string ToNativeText(std::string_view platformText);

}  // namespace kvt

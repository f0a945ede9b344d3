// Server configuration variables. Their names ignore letter case.

#include "platform/platform_registry.h"

namespace platform {

// The name is looked up before the size is checked, so an unknown name reports kItemNotFound even
// when size is 0. A found value is passed through CutUtf8 with size as its limit.
Status ReadConfigValue(std::string_view name, std::string& value, uint16_t size) {
  return detail::GuardedStatus("ReadConfigValue", [&]() -> Status {
    const auto& config = detail::State().config;
    auto it = config.find(detail::UpperAscii(name));
    if (it == config.end()) return kItemNotFound;
    if (size == 0) return kBufferTooSmall;
    value = std::string(detail::CutUtf8(it->second, size));
    return kOk;
  });
}

// An existing value under the same upper-cased name is replaced.
void SetConfigValue(std::string_view name, std::string_view value) {
  detail::State().config.insert_or_assign(detail::UpperAscii(name), std::string(value));
}

}  // namespace platform

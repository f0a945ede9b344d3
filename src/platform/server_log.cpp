// The server log: lines kept in the order written.

#include "platform/platform_registry.h"

namespace platform {

Status WriteServerLog(std::string_view line, uint16_t /*flags*/) {
  return detail::GuardedStatus("WriteServerLog", [&] {
    detail::State().serverLog.emplace_back(line);
    return kOk;
  });
}

std::vector<std::string> ServerLogLines() { return detail::State().serverLog; }

void ClearServerLog() { detail::State().serverLog.clear(); }

}  // namespace platform

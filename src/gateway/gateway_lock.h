#pragma once

// The one lock of the gateway: the platform and the module's state are process-wide, so a
// decision and a change of the platform's settings run one at a time.

#include <mutex>

namespace kvt::gateway {

std::mutex& GatewayLock();

}  // namespace kvt::gateway

#include "gateway/route.h"

#include <mutex>

#include "gateway/gateway_lock.h"

namespace kvt::gateway {

RouteOutcome Route(std::string_view rfc5322, const Envelope& envelope,
                   const GatewaySettings& /*settings*/) {
  const std::lock_guard hold(GatewayLock());
  RouteOutcome outcome;
  outcome.deliveries.push_back({envelope.recipients, false, std::string(rfc5322)});
  outcome.log.push_back((envelope.queueId.empty() ? "" : envelope.queueId + ": ") +
                        "passed on unconverted: the gateway converts nothing yet");
  return outcome;
}

bool MayNeedConversion(std::string_view, std::string_view) {
  return true;
}

}  // namespace kvt::gateway

#include "kvtgate/unfinished_claims.h"

#include <algorithm>
#include <string>

namespace kvt::gate {

int LogUnfinishedClaims(ReinjectionRecord& record, GateLog& log) {
  const auto left = record.TakeUnfinished();
  if (!left) {
    log.Write(LogLevel::kError, "the record of reinjected messages cannot be read: " +
                                    left.failure().reason);
    return 0;
  }
  for (const std::string& messageId : *left) {
    log.Write(LogLevel::kError,
              "may have been sent twice: " + (messageId.empty() ? "(no Message-ID)" : messageId));
  }
  return static_cast<int>(left->size());
}

std::chrono::seconds ClaimLease(const GateConfig& config) {
  // A reinjection is given reinject_timeout for each of its SMTP steps; the lease outlasts them
  // all, so that no other gateway takes over a claim still in use.
  return std::max(std::chrono::seconds(600),
                  std::chrono::seconds(int64_t{config.reinjectTimeoutSeconds} * 10));
}

}  // namespace kvt::gate

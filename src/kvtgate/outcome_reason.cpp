/*
 * Names a decision's outcome and reason code and lists the conversions it made, for the log line
 * and the metrics. A deferral the decision did not ask for is put down to the store.
 */
#include "kvtgate/outcome_reason.h"

#include <algorithm>

namespace kvt::gate {

std::string OutcomeOf(const gateway::RouteOutcome& outcome) {
  if (outcome.retryLater) return "deferred";
  // One converted delivery is enough to call the whole message converted.
  const bool converted = std::any_of(outcome.deliveries.begin(), outcome.deliveries.end(),
                                     [](const auto& delivery) { return delivery.converted; });
  return converted ? "converted" : "as_it_came";
}

std::string ReasonCodeOf(const gateway::RouteOutcome& outcome, bool deferred) {
  // A message the decision would convert but the record of reinjections cannot take waits for
  // the store as well.
  if (deferred && !outcome.retryLater) {
    return std::string(gateway::ReasonName(gateway::RouteReason::kStoreUnavailable));
  }
  return std::string(gateway::ReasonName(outcome.reason));
}

std::vector<Conversion> ConversionsOf(const gateway::RouteOutcome& outcome) {
  std::vector<Conversion> conversions;
  for (const auto& delivery : outcome.deliveries) {
    if (!delivery.converted) continue;
    // Any direction other than kKvtToImip counts as imip_to_kvt.
    conversions.push_back({delivery.method, delivery.direction == gateway::Direction::kKvtToImip
                                                ? "kvt_to_imip"
                                                : "imip_to_kvt"});
  }
  return conversions;
}

}  // namespace kvt::gate

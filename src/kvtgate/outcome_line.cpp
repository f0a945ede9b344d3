#include "kvtgate/outcome_line.h"

namespace kvt::gate {

std::string OutcomeLine(std::string_view summary, const gateway::RouteOutcome& outcome) {
  std::string line(summary);
  line += outcome.observed ? " (observe mode, would have been " : " (";
  line += gateway::ReasonName(outcome.reason);
  if (!outcome.reasonText.empty()) line.append(": ").append(outcome.reasonText);
  line += ')';
  return line;
}

std::string RetryLine(const gateway::RouteOutcome& outcome, std::string_view storeError) {
  if (outcome.retryLater) {
    return "try again later (" + std::string(gateway::ReasonName(outcome.reason)) +
           "): " + outcome.reasonText;
  }
  return "try again later (store-unavailable): " + std::string(storeError);
}

}  // namespace kvt::gate

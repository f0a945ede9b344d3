/*
 * Builds the readable parts of a message's log line: the summary with the decision's reason added,
 * and the line of a message that must wait.
 */
#include "kvtgate/outcome_line.h"

namespace kvt::gate {

std::string OutcomeLine(std::string_view summary, const gateway::RouteOutcome& outcome) {
  std::string line(summary);
  // Neither a reason text nor observe mode: the summary stands alone.
  if (outcome.reasonText.empty() && !outcome.observed) return line;
  line += outcome.observed ? " (observe mode, would have been " : " (";
  // A conversion's words say what was made; "converted: " says that it was.
  if (outcome.reason == gateway::RouteReason::kConverted || outcome.reasonText.empty()) {
    line += gateway::ReasonName(outcome.reason);
    if (!outcome.reasonText.empty()) line += ": ";
  }
  line += outcome.reasonText;
  line += ')';
  return line;
}

std::string RetryLine(const gateway::RouteOutcome& outcome, std::string_view storeError) {
  if (outcome.retryLater) {
    return "try again later: " + outcome.reasonText;
  }
  return "try again later: " + std::string(storeError);
}

}  // namespace kvt::gate

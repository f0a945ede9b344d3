#pragma once

// The one log line of a message, built from the decision's outcome, so that it names the real
// reason at every log level (the decision's own lines may end with anything the bridge said).

#include <string>
#include <string_view>

#include "gateway/route.h"

namespace kvt::gate {

// What was done (summary, as carrying the outcome out put it) and why, in the decision's words;
// in observe mode what would have been done. Without the queue id; the report adds it and the
// reason's code.
std::string OutcomeLine(std::string_view summary, const gateway::RouteOutcome& outcome);

// Why a message waits: the decision's reason when it asked for a retry, else storeError (the
// record of reinjections cannot be used).
std::string RetryLine(const gateway::RouteOutcome& outcome, std::string_view storeError);

}  // namespace kvt::gate

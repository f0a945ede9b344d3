#pragma once

// The words a decision is counted and logged by: its outcome and a short reason code, and the
// conversions it made (method and direction). Read from the decision's log lines, the one
// place that says why today; a decision that carries its reason code is read here instead.

#include <string>
#include <string_view>
#include <vector>

#include "gateway/route.h"

namespace kvt::gate {

struct Conversion {
  std::string method;     // REQUEST, REPLY, CANCEL, ...
  std::string direction;  // kvt_to_imip or imip_to_kvt
};

// "converted", "as_it_came" or "deferred".
std::string OutcomeOf(const gateway::RouteOutcome& outcome);
// A code of letters and underscores: converted, no_scheduling_part, sender_not_trusted, ...
std::string ReasonCodeOf(const gateway::RouteOutcome& outcome);
std::vector<Conversion> ConversionsOf(const gateway::RouteOutcome& outcome);

}  // namespace kvt::gate

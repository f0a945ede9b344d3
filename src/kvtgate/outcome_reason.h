#pragma once

// The words a decision is counted and logged by: its outcome, its reason code (the decision's
// own, RouteReason's stable name), and the conversions it made (method and direction).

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
// The decision's reason code (converted, not-scheduling, sender-not-authenticated, ...);
// deferred: the message waits, for the decision's reason or, when the decision did not ask for
// that, for the store.
std::string ReasonCodeOf(const gateway::RouteOutcome& outcome, bool deferred = false);
std::vector<Conversion> ConversionsOf(const gateway::RouteOutcome& outcome);

}  // namespace kvt::gate

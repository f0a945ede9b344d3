#pragma once

// What a gateway that died left in its record: claims of converted messages neither marked sent
// nor released. Each may have reached the reinjection server before the gateway died, and its
// original, retried by the mail server, is converted and sent once more: the administrator is
// told which, once, when the record is opened again.

#include <chrono>

#include "conversion_context/pairing_store.h"
#include "kvtgate/gate_config.h"
#include "kvtgate/gate_log.h"

namespace kvt::gate {

// Logs "may have been sent twice: <Message-ID>" for each claim left; a record that cannot be
// read is logged as an error. The number of claims logged.
int LogUnfinishedClaims(ReinjectionRecord& record, GateLog& log);

// How long a claim holds a converted message's key: longer than every reinjection may take.
std::chrono::seconds ClaimLease(const GateConfig& config);

}  // namespace kvt::gate

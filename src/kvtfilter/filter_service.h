#pragma once

// The content filter's work on one message Postfix selected for it: the gateway's decision,
// then every delivery through the reinjection service, the converted ones first and the
// original (to those who keep it) last. Postfix hands the whole message to the filter, so the
// filter sends everything on; it answers "delivered" only when all of it is in the reinjection
// server, and "try again later" otherwise, so that Postfix keeps the message queued. What went
// out is recorded by the original's key, so a retry sends only what is missing.

#include "kvtfilter/filter_request.h"
#include "kvtgate/milter_filter.h"

namespace kvt::filter {

// gate holds the settings, the log, the reinjection address and the record shared by every
// message; request is the message and its envelope.
FilterAnswer Serve(gate::Gate& gate, const FilterRequest& request);

}  // namespace kvt::filter

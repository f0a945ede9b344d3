#pragma once

// The one log line of a message and its count in the metrics, said together so that the two
// never disagree: the queue id first, the reason code last, "NOQUEUE" for a message the mail
// server had not named yet.

#include <cstdint>
#include <string>
#include <string_view>

#include "kvtgate/milter_filter.h"

namespace kvt::gate {

// Values, not views: a report is often made of temporaries and kept a while.
struct MessageReport {
  std::string queueId;
  std::string outcome;  // converted, as_it_came, deferred
  std::string reason;   // a reason code: converted, not-scheduling, stopping, ...
  std::string line;     // what happened, in words
};

// "QUEUEID: LINE (reason: CODE)"; counts the message by its outcome and reason.
void Report(Gate& gate, LogLevel level, const MessageReport& report);

// The line as logged.
std::string ReportLine(const MessageReport& report);

// The size of the store file and its write-ahead log, for the metrics; 0 when none is there.
std::uint64_t StoreBytes(const std::string& path);

}  // namespace kvt::gate

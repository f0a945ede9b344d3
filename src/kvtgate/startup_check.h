#pragma once

// kvtgate --check: everything the daemon would refuse at start (a user, zone or code page that
// does not exist, an address book that cannot be read, a socket's folder that is not there, a
// store that cannot be used), and what would fail only message by message (a reinjection server
// that refuses mail, a store it cannot write, an agent without an address). Run as root with a
// user set, the store is tried as that user, as the daemon would use it.

#include <string>
#include <vector>

#include "kvtgate/gate_config.h"

namespace kvt::gate {

struct Finding {
  bool failed = false;
  std::string text;  // one line: what was checked and what was found
};

std::vector<Finding> CheckEverything(const GateConfig& config);

}  // namespace kvt::gate

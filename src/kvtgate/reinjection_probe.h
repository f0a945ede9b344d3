#pragma once

// Whether the reinjection address takes mail, asked without sending any: the greeting, EHLO, an
// empty transaction (MAIL FROM:<> then RSET) and QUIT. A server that refuses the sender here
// (a milter of its own that answers "try again later", an access rule) would refuse every
// converted message.

#include <optional>
#include <string>

#include "kvtgate/reinjection.h"

namespace kvt::gate {

// Why the server at target cannot take mail ("EHLO: 421 ..."); none when it answered every step
// with a success.
std::optional<std::string> ProbeReinjection(const ReinjectionTarget& target);

}  // namespace kvt::gate

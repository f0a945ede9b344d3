#pragma once

// A loopback TCP port nobody listens on now, for a server a test starts (slapd, PostgreSQL).

namespace kvt::testing {

// 0 when none could be found.
int FreeLoopbackPort();

}  // namespace kvt::testing

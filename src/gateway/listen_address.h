#pragma once

// The addresses the daemon listens on, checked when the settings are read: libmilter takes a
// port past 65535 modulo 65536 and a text without a scheme for a socket's path in the working
// folder, so both are refused before it sees them.

#include <string_view>

namespace kvt::gate {

// "unix:/path", "local:/path", "inet:PORT@HOST" or "inet6:PORT@HOST", PORT from 1 to 65535.
bool ValidMilterSocket(std::string_view spec);

// "127.x.y.z:PORT" or "[::1]:PORT": the metrics name no one, but nothing guards them, so they
// stay on this machine.
bool ValidLoopbackAddress(std::string_view address);

}  // namespace kvt::gate

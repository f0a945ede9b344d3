#pragma once

// Giving up root: the daemon opens its socket as whoever started it, then runs as an
// unprivileged user for good.

#include <string>

namespace kvt::gate {

// Hands the milter's unix socket (a "unix:" or "local:" listen address; others are left alone)
// to user, so that it and its group can use it. False with error.
bool HandSocketTo(const std::string& listen, const std::string& user, std::string& error);

// Becomes user (its uid, gid and supplementary groups) when running as root; checks that root
// cannot be regained. Refuses to go on as root without a user. False with error.
bool DropPrivileges(const std::string& user, std::string& error);

}  // namespace kvt::gate

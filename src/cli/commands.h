#pragma once

// The commands of kvtconv. Each takes the arguments after its name and returns the exit status:
// 0 done, 1 input refused or not converted, 2 usage error or unreadable file.

#include <string>
#include <vector>

namespace kvtconv {

using Arguments = std::vector<std::string>;

int RunDecode(const Arguments& args);
int RunEncode(const Arguments& args);
int RunToNotice(const Arguments& args);
int RunToKvt(const Arguments& args);
// These three run in libraries of their own (command_library.h).
int RunToIcs(const Arguments& args);
int RunFromIcs(const Arguments& args);
int RunRoute(const Arguments& args);

}  // namespace kvtconv

#pragma once

// kvtconv's route command lives in a library of its own, the one part of the tool that reads
// mail (GMime, and the GLib and gpgme under it): the tool loads it only when route runs, so that
// every other command starts without them.

namespace kvtconv {

// The library's file name, and the one function it exports: route's arguments (after the
// command's name) in, its exit status out.
inline constexpr const char* kRouteLibraryName = "kvtconv-route.so";
inline constexpr const char* kRouteEntryName = "kvtconv_run_route";
using RouteEntry = int (*)(const char* const* args, int count);

}  // namespace kvtconv

#include <string>
#include <vector>

namespace kvtconv {

// Loads the route library from beside the tool (a build tree) or from the tool's library folder
// (an installed tree), and runs the command there. Exit status 2, with the loader's reason, when
// the library cannot be loaded.
int RunRouteLibrary(const std::vector<std::string>& args);

}  // namespace kvtconv

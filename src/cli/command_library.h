#pragma once

// The commands that need more than the module: to-ics and from-ics (the iCalendar bridge: libical
// and ICU, SQLite) and route (mail: GMime, and the GLib and gpgme under it). Each such group is a
// library of its own that the tool loads only when one of its commands runs, so that every other
// command starts without them.

#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"

namespace kvtconv {

struct CommandLibrary {
  std::string_view command;  // as the user gives it
  const char* file;          // the library's file name
  const char* entry;         // the function it exports for the command
};

inline constexpr CommandLibrary kCommandLibraries[] = {
    {"to-ics", "kvtconv-ics.so", "kvtconv_run_to_ics"},
    {"from-ics", "kvtconv-ics.so", "kvtconv_run_from_ics"},
    {"route", "kvtconv-route.so", "kvtconv_run_route"},
};

// What each library exports per command: the command's arguments (after its name) in, its exit
// status out.
using CommandEntry = int (*)(const char* const* args, int count);

// The library of a command; none for a command the tool runs itself.
const CommandLibrary* LibraryOf(std::string_view command);

// Loads the command's library from beside the tool (a build tree) or from the tool's library
// folder (an installed tree), and runs the command there. Exit status 2, with the loader's reason,
// when the library cannot be loaded.
int RunInLibrary(const CommandLibrary& library, const Arguments& args);

// The body of an exported entry: runs the command on the arguments, and lets nothing thrown cross
// into the tool, which is built apart from the library.
int RunExported(int (*command)(const Arguments&), const char* const* args, int count);

}  // namespace kvtconv

// kvtconv: converts KVT scheduling texts and meeting notices on files, through the module.

#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/command_library.h"

#ifndef KVT_VERSION
// Printed by --version when the build defines no version.
#define KVT_VERSION "0"
#endif

namespace {

// Written to standard output when help is asked for, and to standard error when no command is
// given at all.
constexpr const char* kUsage =
    "Usage: kvtconv COMMAND [OPTIONS] [FILE]\n"
    "\n"
    "Commands:\n"
    "  decode [FILE]              KVT text to the decomposed message as JSON\n"
    "  encode [FILE]              decomposed message JSON to KVT text\n"
    "  to-notice [OPTIONS] [FILE] KVT scheduling text to a meeting notice (NOTE JSON)\n"
    "  to-kvt [OPTIONS] NOTICE    meeting notice (NOTE JSON) to the scheduling mail\n"
    "  to-ics [OPTIONS] [FILE]    KVT text to an iCalendar iTIP message\n"
    "  from-ics [OPTIONS] [FILE]  iCalendar object to KVT text\n"
    "  route [OPTIONS] --sender ADDR --recipient ADDR... [MESSAGE.eml]\n"
    "                             the mail gateway's decision on one mail message (JSON)\n"
    "\n"
    "FILE omitted or '-' reads standard input; an input is read up to 256 MiB (from-ics: 4 MiB)\n"
    "and refused beyond.\n"
    "Every command takes --native-code-page N (default 1252).\n"
    "'kvtconv COMMAND --help' describes a command; 'kvtconv --version' prints the version.\n";

// Returns the process status. Help and version are answered before anything else is checked; every
// other command first needs ReadFixedNow to succeed, then is dispatched by name with the arguments
// after it.
int RunCommand(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::cerr << kUsage;
    return kvtconv::kExitUsage;
  }
  const std::string command = args.front();
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsage;
    return kvtconv::kExitDone;
  }
  if (command == "--version") {
    std::cout << "kvtconv " << KVT_VERSION << "\n";
    return kvtconv::kExitDone;
  }
  std::optional<int64_t> now;
  // A ReadFixedNow failure stops every command before dispatch and is reported as a usage error
  // carrying its message.
  if (std::string error; !kvtconv::ReadFixedNow(now, error)) return kvtconv::UsageError("", error);
  const kvtconv::Arguments rest(args.begin() + 1, args.end());
  if (command == "decode") return kvtconv::RunDecode(rest);
  if (command == "encode") return kvtconv::RunEncode(rest);
  if (command == "to-notice") return kvtconv::RunToNotice(rest);
  if (command == "to-kvt") return kvtconv::RunToKvt(rest);
  // Names not matched above are looked up as library commands; a name that matches none of them is
  // a usage error.
  if (const auto* library = kvtconv::LibraryOf(command)) {
    return kvtconv::RunInLibrary(*library, rest);
  }
  return kvtconv::UsageError("", "unknown command: " + command);
}

}  // namespace

int main(int argc, char** argv) {
  kvtconv::HoldStandardStreams();
  int status = kvtconv::kExitRefused;
  // Nothing thrown ends the tool unexplained: running out of memory (a memory limit, an input
  // larger than the machine holds) is one line and status 1, like any other refusal.
  try {
    // argv[0] is left out, so args.front() is the command name.
    status = RunCommand(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::bad_alloc&) {
    status = kvtconv::Fail(kvtconv::kExitRefused, "out of memory");
  } catch (const std::exception& e) {
    status = kvtconv::Fail(kvtconv::kExitRefused, e.what());
  }
  // The status from the command or from a caught exception is passed through FinishStandardOutput,
  // and its result is what the process returns.
  return kvtconv::FinishStandardOutput(status);
}

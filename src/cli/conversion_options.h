#pragma once

// Options shared by to-notice and to-kvt, and the platform set-up they ask for.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/commands.h"

namespace kvtconv {

// The help lines of the options that both conversion commands take.
inline constexpr std::string_view kConversionOptionsHelp =
    "  --address-book FILE      the server's address book (ADDRESS BOOK JSON)\n"
    "  --config NAME=VALUE      a server configuration variable, repeatable\n"
    "  --log-level N            the logging level passed to the entry point (default 1)\n"
    "  --time-zone ZONE         the server's time zone, e.g. Europe/Berlin\n"
    "  --native-code-page N     the system's code page (default 1252)\n";

struct ConversionOptions {
  std::string input;        // FILE (to-notice) or NOTICE.json (to-kvt); empty or "-": stdin
  std::string addressBook;  // --address-book
  std::vector<std::pair<std::string, std::string>> config;  // --config NAME=VALUE
  int32_t logLevel = 1;     // --log-level
  std::string timeZone;     // --time-zone; empty: the machine's local zone
  std::string nativeCodePage = "1252";
  std::string extra;        // the command's own option (--note for to-notice, --kvt-out for to-kvt)
  bool help = false;
};

// Parses the arguments of a conversion command. extraOption names the command's own option
// ("--note" or "--kvt-out"). On a usage error returns none and sets error.
std::optional<ConversionOptions> ParseConversionOptions(const Arguments& args,
                                                        std::string_view extraOption,
                                                        std::string& error);

// Resets the platform and applies the options: native code page, time zone, configuration
// variables, address book. Returns an exit status: 0 on success, else 1 (address book refused)
// or 2 (bad option value, unreadable file), with error set.
int SetUpPlatform(const ConversionOptions& options, std::string& error);

// Converts the input of a started command and prints the result. Returns the exit status.
using Conversion = int (*)(const ConversionOptions& options, const std::string& input);

// Runs a conversion command: parses the options, answers --help with the usage text, sets up the
// platform and reads the input as every conversion command starts, then calls convert. Returns
// the exit status (of the start when the command ends there: help printed, or an error reported
// on standard error).
int RunConversionCommand(const Arguments& args, std::string_view command,
                         std::string_view extraOption, std::string_view usage, Conversion convert);

}  // namespace kvtconv

#pragma once

// kvtgate's command line: flags named after the settings of kvtgate.conf, which they override.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/settings_file.h"

namespace kvt::gate {

// The command line: flags named after the settings (--listen, --address-book, ...) override
// the file given by --config (default configPath). Returns none with error on a usage error;
// help is set for --help.
struct CommandLine {
  GateConfig config;
  bool help = false;
  bool checkOnly = false;  // --check: read and report the settings, then stop
};
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args,
                                            std::string_view defaultConfigPath,
                                            std::string& error);

// The usage text of kvtgate --help.
std::string_view Usage();

}  // namespace kvt::gate

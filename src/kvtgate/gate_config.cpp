/*
 * Turns the daemon's argument list into a CommandLine in two stages. One pass over the arguments
 * sorts out --help, --check, --config and the setting flags, which are only collected. Then the
 * settings file is read and parsed, and only after that are the collected flags applied in the
 * order given. A flag therefore overrides the file wherever it stood on the line. Usage is the
 * fixed help text the daemon prints.
 */
#include "kvtgate/gate_config.h"

#include <utility>

namespace kvt::gate {

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args,
                                            std::string_view defaultConfigPath,
                                            std::string& error) {
  CommandLine result;
  std::string configPath(defaultConfigPath);
  bool configGiven = false;
  std::vector<std::pair<std::string, std::string>> overrides;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Returns at once, before any file is read, so arguments after --help are never checked.
    if (arg == "--help" || arg == "-h") {
      result.help = true;
      return result;
    }
    if (arg == "--check") {
      result.checkOnly = true;
      continue;
    }
    // Anything not starting with "--" is a usage error, including a lone "-x" (only "-h" is
    // accepted above).
    if (arg.rfind("--", 0) != 0) {
      error = "unexpected argument \"" + arg + "\"";
      return std::nullopt;
    }
    std::string name = arg.substr(2);
    std::string value;
    // "--listen=unix:/s" and "--listen unix:/s" give the same pair. Without '=' the next argument
    // is always taken as the value, even one starting with "--": "--observe --check" gives observe
    // the value "--check".
    if (const auto equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      error = "option --" + name + " needs a value";
      return std::nullopt;
    }
    // Matched before dashes become underscores, so only the exact name "config" picks the file;
    // given twice, the last one counts.
    if (name == "config") {
      configPath = value;
      configGiven = true;
      continue;
    }
    // "--address-book" and "--address_book" both reach the setting address_book.
    for (auto& c : name) {
      if (c == '-') c = '_';
    }
    overrides.emplace_back(name, value);
  }
  std::string text;
  // An empty path (as from "--config=") skips the file and its parsing, leaving the config as
  // constructed and then changed by the flags.
  if (!configPath.empty()) {
    if (!ReadSettingsText(configPath, text)) {
      // Without a file the defaults and flags serve; a file named on purpose must be there.
      if (configGiven) {
        error = "cannot read " + configPath;
        return std::nullopt;
      }
      // Discards anything a failed read may have left, so the parse below sees an empty file.
      text.clear();
    }
    if (!ParseConfigText(text, result.config, error)) {
      error = configPath + ": " + error;
      return std::nullopt;
    }
  }
  for (const auto& [name, value] : overrides) {
    // Errors name the flag in its underscore form, e.g. "option --address_book: ...", since the
    // name was rewritten above.
    if (!ApplySetting(name, value, result.config, error)) {
      error = "option --" + name + ": " + error;
      return std::nullopt;
    }
  }
  return result;
}

std::string_view Usage() {
  return "usage: kvtgate [--config FILE] [--check] [--SETTING VALUE ...]\n"
         "The mail gateway: a milter that converts scheduling mail between Kalvero users and\n"
         "every other calendar. Settings come from FILE (default /etc/kvtgate/kvtgate.conf);\n"
         "each setting can be given as a flag, dashes or underscores alike:\n"
         "  --listen SOCKET          unix:/path or inet:PORT@HOST\n"
         "  --address-book FILE      the address book (JSON)\n"
         "  --time-zone ZONE         IANA zone of the server\n"
         "  --native-code-page N     the module's code page (default 1252)\n"
         "  --store FILE             SQLite store of the bridge and of reinjected messages\n"
         "  --reinject HOST:PORT     the smtpd that takes converted messages, without this milter\n"
         "  --reinject-timeout S     seconds for one reinjection\n"
         "  --log stderr|syslog      --log-level 0..3\n"
         "  --user NAME              the unprivileged user to run as when started as root\n"
         "  --observe yes|no         log every decision and change no mail\n"
         "  --allow LIST             domains or addresses conversion is limited to\n"
         "  --trusted-authserv-id ID  --trusted-hosts LIST (addresses, and local)\n"
         "  --local-daemon-name NAME  the {daemon_name} of local submission only\n"
         "  --gateway-name NAME      the name of this gateway's mark (default the authserv-id)\n"
         "  --spam-header 'NAME: VALUE'|none  the spam filter's mark; marked mail is not converted\n"
         "  --max-message-bytes N  --max-mime-depth N  --max-mime-parts N  --max-part-bytes N\n"
         "  --max-line-bytes N  --max-header-bytes N  --max-header-block-bytes N\n"
         "  --keep-records-days N  --keep-pairs-days N  --milter-timeout S  --stop-timeout S\n"
         "  --metrics-listen HOST:PORT  Prometheus metrics on a loopback address (default none)\n"
         "--check reads the settings and prints them, then checks what the daemon would refuse\n"
         "and tries what fails only per message (the reinjection server, the store, the agents'\n"
         "addresses): one line per finding, exit 1 when any fails. SIGUSR1 re-reads the address\n"
         "book; SIGTERM, SIGHUP and SIGINT stop: new mail is answered \"try again later\", the\n"
         "messages in hand finish within stop_timeout.\n";
}

}  // namespace kvt::gate

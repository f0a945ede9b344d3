#pragma once

// The gateway daemon's settings, as kvtgate.conf holds them: read by the daemon (then overridden
// by its command-line flags) and by kvtconv route, which tries a message under them. They keep
// the daemon's namespace, as its code names them most.
// The file holds one "name = value" per line; "#" starts a comment; a name that is not a
// setting, a value that does not parse or a duplicate name is an error naming the line, so that
// a typing error never leaves a setting silently at its default. Lists are separated by commas
// or blanks.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/route.h"

namespace kvt::gate {

enum class LogTarget { kStderr, kSyslog };

struct GateConfig {
  // Where Postfix or Sendmail reaches the milter: "unix:/path" or "inet:PORT@HOST".
  std::string listen = "unix:/var/spool/postfix/kvtgate/kvtgate.sock";
  std::string addressBook;                  // ADDRESS BOOK JSON; empty: an empty book
  std::string timeZone;                     // IANA name; empty: the machine's zone
  int nativeCodePage = 1252;
  std::string store = "/var/lib/kvtgate/gateway.sqlite";
  int keepRecordsDays = 30;                 // days a record of a reinjected message is kept
  int keepPairsDays = gateway::GatewaySettings{}.keepPairsDays;  // days an unused pair is kept
  std::string reinject = "127.0.0.1:10026"; // HOST:PORT of the smtpd without this milter
  int reinjectTimeoutSeconds = 60;
  int logLevel = 1;                         // 0 errors only, 1 one line per message, 3 every step
  LogTarget logTarget = LogTarget::kStderr;
  std::string user;                         // the unprivileged user to run as; empty: stay
  bool observe = false;                     // decide and log, change no mail
  std::vector<std::string> allow;           // domains or addresses conversion is limited to
  std::string trustedAuthservId;            // Authentication-Results of our own server
  std::vector<std::string> trustedHosts;    // client addresses whose From is taken as proven
  std::string localDaemonName;              // the {daemon_name} only local submission has
  std::string gatewayName;                  // the mark's name; empty: the authserv-id
  std::string spamHeader = "X-Spam-Flag: YES";  // the spam filter's mark; empty: none
  // Bounds on hostile mail; past one the message goes on unconverted.
  std::size_t maxMessageBytes = gateway::MimeBounds{}.maxMessageBytes;
  std::size_t maxMimeDepth = gateway::MimeBounds{}.maxDepth;
  std::size_t maxMimeParts = gateway::MimeBounds{}.maxParts;
  std::size_t maxPartBytes = gateway::MimeBounds{}.maxPartBytes;
  std::size_t maxLineBytes = gateway::MimeBounds{}.maxLineBytes;
  std::size_t maxHeaderBytes = gateway::MimeBounds{}.maxHeaderBytes;
  std::size_t maxHeaderBlockBytes = gateway::MimeBounds{}.maxHeaderBlockBytes;
  int milterTimeoutSeconds = 30;            // how long to wait for the mail server
  int stopTimeoutSeconds = 30;              // how long a stop waits for the messages in hand
  std::string metricsListen;                // loopback HOST:PORT of the metrics; empty: none
};

// The settings of the decision on each message.
gateway::GatewaySettings ToGatewaySettings(const GateConfig& config);

// Reads settings from the text of a kvtgate.conf into config. False with error ("LINE: why")
// when a line cannot be taken.
bool ParseConfigText(std::string_view text, GateConfig& config, std::string& error);

// Reads the file at path into config; false with error ("PATH: line N: why", "cannot read PATH").
bool ReadSettingsFile(const std::string& path, GateConfig& config, std::string& error);
// The bytes of the file at path; false when it cannot be read.
bool ReadSettingsText(const std::string& path, std::string& text);

// Applies one setting by name, as in the file; false with error when the name is unknown or
// the value does not parse.
bool ApplySetting(std::string_view name, std::string_view value, GateConfig& config,
                  std::string& error);

// The settings in the form of the file, one per line (an unset one as a comment), for --check;
// the text reads back as the same settings.
std::string Describe(const GateConfig& config);

}  // namespace kvt::gate

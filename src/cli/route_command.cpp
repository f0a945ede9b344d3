// kvtconv route: the mail gateway's decision on one message file, as the gateway makes it in a
// mail server: who gets the message as it came and who gets it converted.

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/conversion_options.h"
#include "gateway/route.h"
#include "gateway/settings_file.h"
#include "json_directory/json_directory.h"
#include "platform/address_book.h"
#include "ical_bridge/uid_store.h"
#include "platform/support_library.h"
#include "platform/velto_api.h"

namespace kvtconv {
namespace {

// Printed for --help. It also documents exit status 75, which RunRoute returns when the outcome
// asks to retry later.
constexpr std::string_view kRouteUsage =
    "Usage: kvtconv route [OPTIONS] --sender ADDR --recipient ADDR [--recipient ADDR ...]\n"
    "                     MESSAGE.eml\n"
    "\n"
    "Runs the mail gateway's decision on one mail message (RFC 5322; standard input when\n"
    "MESSAGE.eml is omitted or '-') and its envelope, and prints as JSON what goes to whom:\n"
    "{\"deliveries\": [{\"recipients\": [...], \"converted\": true|false, \"message\": TEXT}],\n"
    " \"log\": [LINE, ...]}. A message with a KVT text goes to recipients who are not Kalvero\n"
    "users as an iMIP message; a message with an iMIP part goes to the Kalvero agents of its\n"
    "Kalvero recipients with the KVT text attached; anything else, and anything that cannot be\n"
    "converted, goes on as it came. docs/gateway.md describes the decision.\n"
    "\n"
    "Options:\n"
    "  --sender ADDR            the envelope sender (MAIL FROM); required, may be empty\n"
    "  --recipient ADDR         an envelope recipient (RCPT TO); required, repeatable\n"
    "  --trust-unauthenticated  take the message's From as authenticated\n"
    "  --trusted-authserv-id ID  believe the Authentication-Results of this authserv-id\n"
    "  --trusted-hosts LIST     client addresses whose mail is taken as authenticated\n"
    "                           (commas or blanks between them)\n"
    "  --client-address ADDR    the connecting host's IP address, as the mail server gives it\n"
    "  --sasl-login USER        the SMTP AUTH login ({auth_authen}); it proves a From only\n"
    "                           when the address book gives the login that address\n"
    "  --queue-id ID            the mail server's queue id, which the log lines begin with\n"
    "  --settings FILE          every setting of a kvtgate.conf: address book, zone, code page,\n"
    "                           trust, allow list, observe mode, bounds; the options here\n"
    "                           override it, and its store is only read unless --state is given\n"
    "  --address-book FILE      the server's address book (ADDRESS BOOK JSON)\n"
    "  --time-zone ZONE         the server's time zone, e.g. Europe/Berlin (default the\n"
    "                           machine's)\n"
    "  --native-code-page N     the system's code page (default 1252)\n"
    "  --state FILE             the iCalendar bridge's store of foreign UIDs (SQLite); default\n"
    "                           $XDG_STATE_HOME/kvtconv/bridge.sqlite or\n"
    "                           ~/.local/state/kvtconv/bridge.sqlite\n"
    "\n"
    "Bytes of the message that are no UTF-8 show as U+FFFD in the JSON.\n"
    "Exit status: 0 every recipient gets a message, converted or as it came; 2 usage error or\n"
    "unreadable file; 75 try again later: the message needs the store and the store cannot be\n"
    "used (corrupt, locked, unreadable), so nobody gets it now (\"deliveries\" is empty and the\n"
    "log says why), as kvtgate answers the mail server.\n";

// As the mail system's "temporary failure" (sysexits.h EX_TEMPFAIL).
constexpr int kExitTryLater = 75;

// senderGiven lets an empty sender, which is allowed, be told apart from a missing one. daemon is
// set only by --settings. An empty authservId or trustedHosts means the option was not given, and
// the settings keep their own value.
struct RouteOptions {
  ConversionOptions platform;  // address book, time zone, native code page, input
  kvt::gateway::Envelope envelope;
  bool senderGiven = false;
  std::string state;
  std::optional<kvt::gate::GateConfig> daemon;  // --settings
  bool trustUnauthenticated = false;
  std::string authservId;
  std::vector<std::string> trustedHosts;
};

// Splits on commas, blanks and tabs. Runs of separators give no empty items, for example "a,,
// b\tc" gives ["a", "b", "c"], and empty text gives an empty vector.
std::vector<std::string> ListItems(std::string_view text) {
  std::vector<std::string> items;
  std::string item;
  for (const char c : text) {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!item.empty()) items.push_back(std::move(item));
      // Resets the moved-from string to a known empty state before the next item is collected.
      item.clear();
    } else {
      item += c;
    }
  }
  if (!item.empty()) items.push_back(std::move(item));
  return items;
}

// Route's own options are taken out here. Every other argument goes on, in order, to
// ParseConversionOptions. --recipient accumulates; for the other valued options the last
// occurrence wins.
std::optional<RouteOptions> ParseRouteOptions(const Arguments& args, std::string& error) {
  RouteOptions options;
  Arguments rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (MatchesOption(arg, "--sender")) {
      // The only value allowed to be empty, because an empty envelope sender is valid.
      auto value = TakeOptionValue(args, i, "--sender");
      if (!value) {
        error = "option --sender needs a value";
        return std::nullopt;
      }
      options.envelope.sender = *value;
      options.senderGiven = true;
    } else if (MatchesOption(arg, "--recipient")) {
      auto value = TakeNonEmptyOptionValue(args, i, "--recipient");
      if (!value) {
        error = "option --recipient needs a value";
        return std::nullopt;
      }
      options.envelope.recipients.push_back(*value);
    } else if (MatchesOption(arg, "--state")) {
      auto value = TakeNonEmptyOptionValue(args, i, "--state");
      if (!value) {
        error = "option --state needs a value";
        return std::nullopt;
      }
      options.state = *value;
    } else if (MatchesOption(arg, "--settings")) {
      auto value = TakeNonEmptyOptionValue(args, i, "--settings");
      if (!value) {
        error = "option --settings needs a value";
        return std::nullopt;
      }
      // emplace discards any settings from an earlier --settings, so the last file given is the
      // one used.
      options.daemon.emplace();
      if (!kvt::gate::ReadSettingsFile(*value, *options.daemon, error)) return std::nullopt;
    } else if (MatchesOption(arg, "--trusted-authserv-id") ||
               MatchesOption(arg, "--trusted-hosts") || MatchesOption(arg, "--client-address") ||
               MatchesOption(arg, "--sasl-login") || MatchesOption(arg, "--queue-id")) {
      // Strips a "=value" form, for example "--queue-id=Q1" becomes "--queue-id", so the value
      // lookup and the error message use the bare option name.
      const std::string name = arg.substr(0, arg.find('='));
      auto value = TakeNonEmptyOptionValue(args, i, name);
      if (!value) {
        error = "option " + name + " needs a value";
        return std::nullopt;
      }
      if (name == "--trusted-authserv-id") {
        options.authservId = *value;
      } else if (name == "--trusted-hosts") {
        // A later --trusted-hosts replaces the list; it does not add to it.
        options.trustedHosts = ListItems(*value);
      } else if (name == "--client-address") {
        options.envelope.clientAddress = *value;
      } else if (name == "--queue-id") {
        options.envelope.queueId = *value;
      } else {
        options.envelope.saslLogin = *value;
      }
    } else if (arg == "--trust-unauthenticated") {
      options.trustUnauthenticated = true;
    } else if (MatchesOption(arg, "--config") || MatchesOption(arg, "--log-level")) {
      error = "unknown option: " + arg;
      return std::nullopt;
    } else {
      rest.push_back(arg);
    }
  }
  auto parsed = ParseConversionOptions(rest, "", error);
  if (!parsed) return std::nullopt;
  options.platform = std::move(*parsed);
  if (options.daemon) {
    // What the options leave unsaid comes from the daemon's settings.
    const bool codePageGiven = std::any_of(rest.begin(), rest.end(), [](const std::string& arg) {
      return MatchesOption(arg, "--native-code-page");
    });
    if (options.platform.addressBook.empty()) options.platform.addressBook = options.daemon->addressBook;
    if (options.platform.timeZone.empty()) options.platform.timeZone = options.daemon->timeZone;
    if (!codePageGiven) options.platform.nativeCodePage = std::to_string(options.daemon->nativeCodePage);
  }
  // Help returns before the required checks, so "route --help" works without a sender or
  // recipients.
  if (options.platform.help) return options;
  if (!options.senderGiven) {
    error = "option --sender is required";
    return std::nullopt;
  }
  if (options.envelope.recipients.empty()) {
    error = "at least one --recipient is required";
    return std::nullopt;
  }
  return options;
}

// Makes the dump replace bytes that are not UTF-8 with U+FFFD instead of throwing.
constexpr auto kReplace = nlohmann::ordered_json::error_handler_t::replace;

// A text as a JSON string, escaped as nlohmann's dump escapes it, written piece by piece: a
// message of tens of megabytes is never held a second time. ASCII is escaped here; each run of
// other bytes goes through the library, which makes bytes that are no UTF-8 U+FFFD. A run ends
// before an ASCII byte, which no UTF-8 sequence holds, so it escapes as it would in the whole.
void WriteJsonString(std::ostream& out, std::string_view text) {
  // The buffer is flushed once it reaches 65536 bytes. Reserving twice that size leaves room for
  // the append that crosses the mark.
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  std::string piece;
  piece.reserve(2 * kPiece);
  piece += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t end = i;
      while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
      const std::string escaped = nlohmann::ordered_json(std::string(text.substr(i, end - i)))
                                      .dump(-1, ' ', false, kReplace);
      // Drops the quotes that dump puts around the escaped run.
      piece.append(escaped, 1, escaped.size() - 2);
      i = end;
    } else {
      switch (c) {
        case '"': piece += "\\\""; break;
        case '\\': piece += "\\\\"; break;
        case '\b': piece += "\\b"; break;
        case '\f': piece += "\\f"; break;
        case '\n': piece += "\\n"; break;
        case '\r': piece += "\\r"; break;
        case '\t': piece += "\\t"; break;
        default:
          if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            piece += escaped;
          } else {
            // A run of bytes that stand as they are, in one append.
            std::size_t end = i + 1;
            // Extends the run up to the next byte that needs escaping or is not ASCII.
            while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x20 &&
                   static_cast<unsigned char>(text[end]) < 0x80 && text[end] != '"' &&
                   text[end] != '\\') {
              ++end;
            }
            piece.append(text.substr(i, end - i));
            // One byte short, because the ++i below advances past the run.
            i = end - 1;
          }
      }
      ++i;
    }
    // Checked after each escape or run, so a single long run can push the buffer well past kPiece
    // before it is written.
    if (piece.size() >= kPiece) {
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      piece.clear();
    }
  }
  piece += '"';
  out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
}

// The outcome as JSON, indented by two: each message stands in the document as a mark, written
// in its place from the outcome itself.
void WriteOutcomeJson(const kvt::gateway::RouteOutcome& outcome, std::ostream& out) {
  // The \x01 bytes make the mark unlikely to match any other string. Deliveries come before the
  // log in the document, so a search that starts at the end of the previous mark finds the
  // delivery's own mark first.
  auto mark = [](std::size_t i) { return "\x01message " + std::to_string(i) + "\x01"; };
  nlohmann::ordered_json deliveries = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < outcome.deliveries.size(); ++i) {
    const auto& delivery = outcome.deliveries[i];
    deliveries.push_back({{"recipients", delivery.recipients},
                          {"converted", delivery.converted},
                          {"message", mark(i)}});
  }
  const nlohmann::ordered_json document = {{"deliveries", std::move(deliveries)},
                                           {"log", outcome.log}};
  // The same replace handler applies here, so recipients and log lines that are not UTF-8 show
  // U+FFFD as well.
  const std::string text = document.dump(2, ' ', false, kReplace);
  std::size_t at = 0;
  for (std::size_t i = 0; i < outcome.deliveries.size(); ++i) {
    const std::string written = nlohmann::ordered_json(mark(i)).dump();
    const std::size_t found = text.find(written, at);
    // Copies the document up to the mark, then writes the message text in its place.
    out.write(text.data() + at, static_cast<std::streamsize>(found - at));
    WriteJsonString(out, outcome.deliveries[i].message);
    at = found + written.size();
  }
  // Writes everything after the last mark; with no deliveries, that is the whole document.
  out.write(text.data() + at, static_cast<std::streamsize>(text.size() - at));
}

}  // namespace

// Parses the options, sets up the platform, reads the message, builds the gateway settings and
// context, runs the decision and prints the outcome as JSON.
int RunRoute(const Arguments& args) {
  std::string error;
  auto options = ParseRouteOptions(args, error);
  if (!options) return UsageError("route", error);
  if (options->platform.help) {
    std::cout << kRouteUsage;
    return kExitDone;
  }
  // Every platform set-up failure is reported as a usage error with exit status 2.
  if (SetUpPlatform(options->platform, error) != kExitDone) return Fail(kExitUsage, error);
  std::string message;
  if (int status = ReadInput(options->platform.input, message, error); status != kExitDone) {
    return Fail(status, error);
  }
  kvt::gateway::GatewaySettings settings;
  // Store choice: --state always wins. Otherwise the settings' store is used, and only for
  // lookups. Otherwise the default path is used, which may be absent.
  std::optional<std::string> state = options->state;
  if (options->daemon) {
    settings = kvt::gate::ToGatewaySettings(*options->daemon);
    // The daemon's live store is read, never written, unless --state names one.
    settings.storeForLookupsOnly = options->state.empty();
    if (options->state.empty()) state = options->daemon->store;
  } else if (options->state.empty()) {
    state = kvt::ical::DefaultStorePath();
  }
  // Only the default path can be empty here: it has none when no folder for it is named.
  if (!state) {
    return UsageError("route",
                      "neither XDG_STATE_HOME nor HOME names a folder for the bridge's store; "
                      "give --state FILE");
  }
  // Read back from the platform after SetUpPlatform, so it reflects the option, or the value the
  // settings supplied.
  settings.nativeCodePage = platform::NativeCodePage();
  settings.storePath = *state;
  settings.trust.trustUnauthenticated = options->trustUnauthenticated;
  // Trust values are overridden only when given, so values from --settings survive otherwise.
  if (!options->authservId.empty()) settings.trust.authservId = options->authservId;
  if (!options->trustedHosts.empty()) settings.trust.trustedHosts = options->trustedHosts;
  kvt::ConversionContext context;
  context.nativeCodePage = settings.nativeCodePage;
  context.timeZone = platform::ServerTimeZone();
  context.clock = FixedClock();
  // The book the platform read (--address-book, or the settings' address_book), as the
  // directory the decision asks.
  context.directory = std::make_shared<const kvt::JsonDirectory>(platform::AddressBook());
  const auto outcome =
      kvt::gateway::RouteTaking(std::move(message), options->envelope, settings, context);
  WriteOutcomeJson(outcome, std::cout);
  std::cout << '\n';
  // Status 75 when the outcome asks for a retry, even though its JSON was printed; otherwise
  // status 0.
  return outcome.retryLater ? kExitTryLater : kExitDone;
}

}  // namespace kvtconv

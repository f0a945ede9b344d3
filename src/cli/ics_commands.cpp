// kvtconv to-ics and from-ics: KVT scheduling texts as iCalendar iTIP messages and back, through
// the iCalendar bridge, with the bridge's store of foreign UIDs.

#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <utility>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/conversion_options.h"
#include "ical_bridge/address_book_directory.h"
#include "ical_bridge/ical_to_kvt.h"
#include "ical_bridge/kvt_to_ical.h"
#include "ical_bridge/uid_store.h"
#include "kvt_format/failure.h"
#include "kvt_format/kvt_reader.h"
#include "kvt_format/kvt_writer.h"
#include "platform/velto_api.h"

namespace kvtconv {
namespace {

constexpr std::string_view kOptionsHelp =
    "  --address-book FILE      the server's address book (ADDRESS BOOK JSON): mail addresses\n"
    "                           (\"InternetAddress\") of names\n"
    "  --time-zone ZONE         the server's time zone, e.g. Europe/Berlin (default the\n"
    "                           machine's)\n"
    "  --native-code-page N     the system's code page (default 1252)\n"
    "  --state FILE             the bridge's store of foreign UIDs (SQLite); default\n"
    "                           $XDG_STATE_HOME/kvtconv/bridge.sqlite or\n"
    "                           $HOME/.local/state/kvtconv/bridge.sqlite (required when\n"
    "                           neither variable is set); from-ics creates it for its owner\n"
    "                           only; to-ics creates nothing (none yet: no pairs) and in one\n"
    "                           it may write remembers repeating meetings' UIDs\n";

constexpr std::string_view kToIcsHead =
    "Usage: kvtconv to-ics [OPTIONS] [FILE]\n"
    "\n"
    "Writes the KVT scheduling text in FILE (standard input when FILE is omitted or '-') as one\n"
    "iCalendar object, an iTIP message: UTF-8, CR LF, lines folded at 75 octets. "
    "docs/icalendar.md\n"
    "gives the mapping.\n"
    "\n"
    "Options:\n"
    "  --for-outside            for recipients outside the organisation: writes no person's\n"
    "                           X-KVT-SERVER, X-KVT-PATH or X-KVT-AGENT (they name internal\n"
    "                           servers and paths); from-ics takes back from the address book\n"
    "                           those it holds for the person, the others are lost (a warning)\n";
constexpr std::string_view kFromIcsHead =
    "Usage: kvtconv from-ics [OPTIONS] [FILE]\n"
    "\n"
    "Writes the iCalendar object in FILE (standard input when FILE is omitted or '-') as a KVT\n"
    "scheduling text: CR LF line ends, in the native code page. docs/icalendar.md gives the\n"
    "mapping.\n"
    "\n"
    "Options:\n"
    "  --uid UID                the scheduling object to take when the input holds several UIDs\n";
constexpr std::string_view kUsageTail =
    "\n"
    "Warnings go to standard error. Exit status: 0 converted; 1 the input cannot be read or holds\n"
    "nothing to convert, or the store cannot be opened or written (the reason on standard error);\n"
    "2 usage error or unreadable file.\n";

// The parsed options of either command: an empty state means the default store path (resolved in
// RunIcsCommand), an unset uid means no --uid was given, and help is copied from the platform
// options.
struct IcsOptions {
  ConversionOptions platform;  // address book, time zone, native code page, input
  std::string state;
  std::optional<std::string> uid;
  bool forOutside = false;
  bool help = false;
};

// from-ics takes --uid, to-ics --for-outside.
std::optional<IcsOptions> ParseIcsOptions(const Arguments& args, bool takesUid,
                                          std::string& error) {
  IcsOptions options;
  Arguments rest;
  // Only this command's own options are taken here; every other argument, the FILE included, is
  // kept in rest, in order, for ParseConversionOptions.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (MatchesOption(args[i], "--state")) {
      auto value = TakeOptionValue(args, i, "--state");
      // An empty value is refused because an empty state is how RunIcsCommand recognises that no
      // --state was given and the default path is wanted.
      if (!value || value->empty()) {
        error = "option --state needs a value";
        return std::nullopt;
      }
      options.state = *value;
    } else if (takesUid && MatchesOption(args[i], "--uid")) {
      auto value = TakeOptionValue(args, i, "--uid");
      // Only a missing value is refused; an empty UID is kept as given.
      if (!value) {
        error = "option --uid needs a value";
        return std::nullopt;
      }
      options.uid = *value;
    } else if (!takesUid && args[i] == "--for-outside") {
      options.forOutside = true;
    } else if (MatchesOption(args[i], "--config") || MatchesOption(args[i], "--log-level")) {
      error = "unknown option: " + args[i];
      return std::nullopt;
    } else {
      rest.push_back(args[i]);
    }
  }
  // On failure ParseConversionOptions has set error, and that is passed on unchanged.
  auto parsed = ParseConversionOptions(rest, "", error);
  if (!parsed) return std::nullopt;
  options.platform = std::move(*parsed);
  options.help = options.platform.help;
  return options;
}

// Each warning goes on its own line; callers print them before checking the outcome, so warnings
// show even when the conversion fails.
void PrintWarnings(const std::vector<std::string>& warnings) {
  for (const auto& warning : warnings) std::cerr << "kvtconv: warning: " << warning << "\n";
}

// What both commands hold once started: their options, the bridge's settings, the input and the
// store of foreign UIDs.
struct IcsSession {
  IcsOptions options;
  kvt::ical::BridgeSettings settings;
  std::string input;
  // Owned by the session; RunIcsCommand returns before convert when it is null, so a conversion
  // may dereference it.
  std::unique_ptr<kvt::ical::SqliteUidStore> store;
};

// Converts the started session's input and prints the result. Returns the exit status.
using IcsConversion = int (*)(IcsSession& session);

// Runs a command: options, help, platform, input and store as both commands start, then the
// command's own conversion.
int RunIcsCommand(const Arguments& args, std::string_view command, bool pairsUids,
                  std::string_view head, IcsConversion convert) {
  // Only from-ics both takes --uid and pairs UIDs, so the one flag serves both purposes.
  const bool takesUid = pairsUids;
  IcsSession session;
  IcsOptions& options = session.options;
  std::string error;
  auto parsed = ParseIcsOptions(args, takesUid, error);
  if (!parsed) return UsageError(command, error);
  options = std::move(*parsed);
  // Help is handled before platform setup, reading the input or opening the store, so it succeeds
  // even without a readable input or a store.
  if (options.help) {
    // Options text shared by both commands: help prints the command's own head, then this, then
    // kUsageTail.
    std::cout << head << kOptionsHelp << kUsageTail;
    return kExitDone;
  }
  if (int status = SetUpPlatform(options.platform, error); status != kExitDone) {
    return Fail(status, error);
  }
  // No more iCalendar text is read than the bridge takes.
  const std::size_t limit = pairsUids ? kvt::ical::kMaxInputBytes : kMaxInputBytes;
  // The limit depends on what is read: from-ics reads iCalendar text, so the bridge's limit
  // applies; to-ics reads KVT text, so the command's own limit applies.
  if (int status = ReadInput(options.platform.input, session.input, error, limit);
      status != kExitDone) {
    return Fail(status, error);
  }
  session.settings.timeZone = platform::ServerTimeZone();
  session.settings.directory = kvt::ical::AddressBookDirectory();
  session.settings.forOutsideRecipients = options.forOutside;
  // A file may be a bare VEVENT, as some clients write them.
  session.settings.readsBareEvent = true;
  session.settings.clock = FixedClock();
  std::optional<std::string> state =
      options.state.empty() ? kvt::ical::DefaultStorePath() : options.state;
  // DefaultStorePath gives no path when neither variable names a folder; with no --state either,
  // this is a usage error rather than a refusal.
  if (!state) {
    return UsageError(command,
                      "neither XDG_STATE_HOME nor HOME names a folder for the bridge's store; "
                      "give --state FILE");
  }
  // from-ics pairs UIDs. to-ics creates nothing: it remembers a repeating meeting's UID (for
  // messages about its occurrences) in a store that exists and that it may write, and only reads
  // any other.
  if (pairsUids) {
    session.store = kvt::ical::SqliteUidStore::Open(*state, error);
  } else {
    // With the error code ignored, a failed check counts as "not a regular file", so the store is
    // then opened for reading only.
    std::error_code ignored;
    // The store is opened for writing only when it exists as a regular file that this process may
    // both read and write; access checks the real user's rights.
    if (std::filesystem::is_regular_file(*state, ignored) &&
        ::access(state->c_str(), R_OK | W_OK) == 0) {
      session.store = kvt::ical::SqliteUidStore::Open(*state, error);
    }
    // This also runs when the writable Open failed; if both fail, the reason reported is whatever
    // OpenForReading left in error.
    if (!session.store) session.store = kvt::ical::SqliteUidStore::OpenForReading(*state, error);
  }
  if (!session.store) return Fail(kExitRefused, error);
  return convert(session);
}

int KvtTextToIcs(IcsSession& session) {
  kvt::Failure failure;
  // On a null message ReadKvtText has filled failure, and that is what is described to the user.
  kvt::MessagePtr message = kvt::ical::ReadKvtText(session.input, &failure);
  if (!message) return Fail(kExitRefused, DescribeReadFailure(failure));
  // Swapping with an empty string gives the buffer's memory back, which clear would keep.
  std::string().swap(session.input);  // the message holds copies of its texts
  // The message is moved in; the conversion may both remember and read UIDs in the store.
  auto outcome = kvt::ical::KvtToIcs(std::move(message), session.settings, *session.store);
  PrintWarnings(outcome.warnings);
  if (!outcome.text) return Fail(kExitRefused, kvt::FailureText(outcome.failure));
  std::cout << *outcome.text << std::flush;
  return kExitDone;
}

int IcsToKvtText(IcsSession& session) {
  // When the input holds several UIDs, the optional uid chooses which scheduling object is
  // converted.
  auto outcome =
      kvt::ical::IcsToKvt(session.input, session.settings, *session.store, session.options.uid);
  PrintWarnings(outcome.warnings);
  if (!outcome.message) return Fail(kExitRefused, kvt::FailureText(outcome.failure));
  // The message is released right after composing, before the result is checked, so it is freed on
  // both the success and the failure path.
  auto kvtText = kvt::KvtComposeKvt(*outcome.message);
  kvt::ReleaseDecomposedMessage(outcome.message);
  if (!kvtText) return Fail(kExitRefused, "the message cannot be written as KVT text");
  std::cout << *kvtText << std::flush;
  return kExitDone;
}

}  // namespace

int RunToIcs(const Arguments& args) {
  // false: reads KVT text, takes --for-outside and does not pair UIDs.
  return RunIcsCommand(args, "to-ics", false, kToIcsHead, KvtTextToIcs);
}

int RunFromIcs(const Arguments& args) {
  // true: takes --uid, reads under the bridge's input limit and opens the store so that it may
  // create and write it.
  return RunIcsCommand(args, "from-ics", true, kFromIcsHead, IcsToKvtText);
}

}  // namespace kvtconv

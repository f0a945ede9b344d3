/*
 * Parses the options shared by the conversion commands and prepares the platform from them before
 * a command's own conversion runs. RunConversionCommand keeps the order: ParseConversionOptions
 * first, then the answer to --help, then SetUpPlatform, then the input is read, and only then does
 * the Conversion callback run. SetUpPlatform resets the platform before anything else, then sets
 * the clock, the native code page, the time zone, the configuration variables and the address
 * book, in that order, and stops at the first that fails. A bad option value comes back as exit
 * status 2, a refused address book as 1.
 */
#include "cli/conversion_options.h"

#include <cstdlib>
#include <iostream>

#include "cli/cli_common.h"
#include "platform/address_book.h"
#include "platform/json/address_book_json.h"
#include "platform/velto_api.h"
#include "platform/zone_names.h"

namespace kvtconv {
namespace {

// Sets error for an option that lacks its value and yields none, so that each branch of the parser
// can return it directly.
std::optional<ConversionOptions> MissingValue(const std::string& arg, std::string& error) {
  error = "option " + arg + " needs a value";
  return std::nullopt;
}

// Without --time-zone the machine's zone holds; a TZ that names no zone would silently be UTC.
bool MachineZoneNamedByTz(std::string& error) {
  // An unset or empty TZ leaves the zone to the system and is accepted; only a TZ that is set is
  // checked.
  const char* tz = std::getenv("TZ");
  if (tz == nullptr || *tz == '\0') return true;
  std::string why;
  if (platform::UsableTimeZone(tz, why)) return true;
  error = "the TZ environment variable names no usable time zone: " + std::string(tz) + ": " +
          why + " (set TZ to an IANA name, or give --time-zone)";
  return false;
}

}  // namespace

std::optional<ConversionOptions> ParseConversionOptions(const Arguments& args,
                                                        std::string_view extraOption,
                                                        std::string& error) {
  ConversionOptions options;
  bool haveInput = false;
  // Arguments are read in order; an option that takes its value from the next argument moves i
  // past it, so that value is never taken for the input file.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::optional<std::string> value;
    // Help is only recorded: parsing goes on, so a bad option after --help is still a usage error.
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (MatchesOption(arg, "--address-book")) {
      if (!(value = TakeNonEmptyOptionValue(args, i, "--address-book"))) return MissingValue(arg, error);
      options.addressBook = *value;
    } else if (MatchesOption(arg, "--config")) {
      // Unlike the other options, --config accepts an empty value here, which is then refused
      // below for lacking '='.
      if (!(value = TakeOptionValue(args, i, "--config"))) return MissingValue(arg, error);
      auto eq = value->find('=');
      // The name must not be empty; the value may be empty or hold more '=': "A=b=c" gives the
      // name A and the value "b=c".
      if (eq == std::string::npos || eq == 0) {
        error = "--config takes NAME=VALUE, not '" + *value + "'";
        return std::nullopt;
      }
      options.config.emplace_back(value->substr(0, eq), value->substr(eq + 1));
    } else if (MatchesOption(arg, "--log-level")) {
      if (!(value = TakeOptionValue(args, i, "--log-level"))) return MissingValue(arg, error);
      // Any value within the range of int32_t is kept, negative ones included; "1.5" or "x" is
      // refused.
      auto level = ParseInteger(*value, INT32_MIN, INT32_MAX);
      if (!level) {
        error = "--log-level takes a whole number, not '" + *value + "'";
        return std::nullopt;
      }
      options.logLevel = static_cast<int32_t>(*level);
    } else if (MatchesOption(arg, "--time-zone")) {
      if (!(value = TakeNonEmptyOptionValue(args, i, "--time-zone"))) return MissingValue(arg, error);
      options.timeZone = *value;
    } else if (MatchesOption(arg, "--native-code-page")) {
      if (!(value = TakeNonEmptyOptionValue(args, i, "--native-code-page"))) return MissingValue(arg, error);
      options.nativeCodePage = *value;
    } else if (!extraOption.empty() && MatchesOption(arg, extraOption)) {
      if (!(value = TakeNonEmptyOptionValue(args, i, extraOption))) return MissingValue(arg, error);
      options.extra = *value;
    } else if (arg.size() > 1 && arg[0] == '-') {
      error = "unknown option: " + arg;
      return std::nullopt;
    } else if (arg.empty()) {
      error = kEmptyInputName;
      return std::nullopt;
    } else if (haveInput) {
      error = "more than one input file: " + arg;
      return std::nullopt;
    } else {
      options.input = arg;
      haveInput = true;
    }
  }
  return options;
}

// The platform is reset first, so that every later step starts from the same state whatever set it
// before.
int SetUpPlatform(const ConversionOptions& options, std::string& error) {
  platform::ResetPlatform();
  // FixedNow gives none when KVTCONV_NOW is unset, which is passed on as is.
  platform::FixCurrentTime(FixedNow());
  // An unknown code page stops the set-up as a usage error before the zone or the address book is
  // looked at.
  if (!ApplyNativeCodePage(options.nativeCodePage, error)) return kExitUsage;
  // A zone given with --time-zone is checked and set; without it only the TZ variable is checked,
  // and no zone is set here.
  if (!options.timeZone.empty()) {
    std::string why;
    const auto zone = platform::UsableTimeZone(options.timeZone, why);
    if (!zone) {
      error = "unknown time zone: " + options.timeZone + ": " + why;
      return kExitUsage;
    }
    platform::SetServerTimeZone(*zone);
  } else if (!MachineZoneNamedByTz(error)) {
    return kExitUsage;
  }
  // Configuration variables are applied in the order given on the command line.
  for (const auto& [name, value] : options.config) platform::SetConfigValue(name, value);
  if (!options.addressBook.empty()) {
    std::string bytes;
    // ReadInput's status passes through unchanged: 1 for an address book over the size limit, 2
    // for one that cannot be read.
    if (int status = ReadInput(options.addressBook, bytes, error); status != kExitDone) {
      return status;
    }
    // Both a JSON syntax or type error and the address book's own JSON error are refusals (status
    // 1), each naming the file.
    try {
      platform::SetAddressBook(platform::json::AddressBookFromJsonText(bytes));
    } catch (const nlohmann::json::exception& e) {
      error = "address book " + options.addressBook + ": " + e.what();
      return kExitRefused;
    } catch (const platform::json::JsonError& e) {
      error = "address book " + options.addressBook + ": " + e.what();
      return kExitRefused;
    }
  }
  return kExitDone;
}

int RunConversionCommand(const Arguments& args, std::string_view command,
                         std::string_view extraOption, std::string_view usage, Conversion convert) {
  std::string error;
  auto options = ParseConversionOptions(args, extraOption, error);
  // A parse error reaches the user as a usage error with exit status 2.
  if (!options) return UsageError(command, error);
  if (options->help) {
    std::cout << usage;
    return kExitDone;
  }
  // The platform is set up before the input is read, so a bad option value is reported even when
  // the input file is missing.
  if (int status = SetUpPlatform(*options, error); status != kExitDone) return Fail(status, error);
  std::string input;
  if (int status = ReadInput(options->input, input, error); status != kExitDone) {
    return Fail(status, error);
  }
  // The callback prints the result and chooses the final exit status.
  return convert(*options, input);
}

}  // namespace kvtconv

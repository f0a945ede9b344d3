#include "cli/conversion_options.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "cli/cli_common.h"
#include "platform/address_book.h"
#include "platform/json/address_book_json.h"
#include "platform/velto_api.h"

namespace kvtconv {
namespace {

// "--name value" or "--name=value"; advances i past what it takes.
std::optional<std::string> OptionValue(const Arguments& args, std::size_t& i,
                                       std::string_view name) {
  const std::string& arg = args[i];
  if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
      arg[name.size()] == '=') {
    return arg.substr(name.size() + 1);
  }
  if (arg == name && i + 1 < args.size()) return args[++i];
  return std::nullopt;
}

bool IsOption(const std::string& arg, std::string_view name) {
  return arg == name || (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
                         arg[name.size()] == '=');
}

// An IANA zone name that names a file of the zone database, and nothing outside it.
bool IsKnownTimeZone(const std::string& zone) {
  if (zone.empty() || zone.front() == '/' || zone.find("..") != std::string::npos) return false;
  const char* dir = std::getenv("TZDIR");
  std::filesystem::path path = std::filesystem::path(dir ? dir : "/usr/share/zoneinfo") / zone;
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::optional<ConversionOptions> MissingValue(const std::string& arg, std::string& error) {
  error = "option " + arg + " needs a value";
  return std::nullopt;
}

}  // namespace

std::optional<ConversionOptions> ParseConversionOptions(const Arguments& args,
                                                        std::string_view extraOption,
                                                        std::string& error) {
  ConversionOptions options;
  bool haveInput = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::optional<std::string> value;
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (IsOption(arg, "--address-book")) {
      if (!(value = OptionValue(args, i, "--address-book"))) return MissingValue(arg, error);
      options.addressBook = *value;
    } else if (IsOption(arg, "--config")) {
      if (!(value = OptionValue(args, i, "--config"))) return MissingValue(arg, error);
      auto eq = value->find('=');
      if (eq == std::string::npos || eq == 0) {
        error = "--config takes NAME=VALUE, not '" + *value + "'";
        return std::nullopt;
      }
      options.config.emplace_back(value->substr(0, eq), value->substr(eq + 1));
    } else if (IsOption(arg, "--log-level")) {
      if (!(value = OptionValue(args, i, "--log-level"))) return MissingValue(arg, error);
      auto level = ParseInteger(*value, INT32_MIN, INT32_MAX);
      if (!level) {
        error = "--log-level takes a whole number, not '" + *value + "'";
        return std::nullopt;
      }
      options.logLevel = static_cast<int32_t>(*level);
    } else if (IsOption(arg, "--time-zone")) {
      if (!(value = OptionValue(args, i, "--time-zone"))) return MissingValue(arg, error);
      options.timeZone = *value;
    } else if (IsOption(arg, "--native-code-page")) {
      if (!(value = OptionValue(args, i, "--native-code-page"))) return MissingValue(arg, error);
      options.nativeCodePage = *value;
    } else if (!extraOption.empty() && IsOption(arg, extraOption)) {
      if (!(value = OptionValue(args, i, extraOption))) return MissingValue(arg, error);
      options.extra = *value;
    } else if (arg.size() > 1 && arg[0] == '-') {
      error = "unknown option: " + arg;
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

int SetUpPlatform(const ConversionOptions& options, std::string& error) {
  platform::ResetPlatform();
  if (!ApplyNativeCodePage(options.nativeCodePage, error)) return kExitUsage;
  if (!options.timeZone.empty()) {
    if (!IsKnownTimeZone(options.timeZone)) {
      error = "unknown time zone: " + options.timeZone;
      return kExitUsage;
    }
    platform::SetServerTimeZone(options.timeZone);
  }
  for (const auto& [name, value] : options.config) platform::SetConfigValue(name, value);
  if (!options.addressBook.empty()) {
    std::string bytes;
    if (!ReadInput(options.addressBook, bytes, error)) return kExitUsage;
    try {
      platform::SetAddressBook(
          platform::json::AddressBookFromJson(nlohmann::json::parse(bytes)));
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

std::optional<int> StartConversionCommand(const Arguments& args, std::string_view command,
                                          std::string_view extraOption, std::string_view usage,
                                          ConversionOptions& options, std::string& input) {
  std::string error;
  auto parsed = ParseConversionOptions(args, extraOption, error);
  if (!parsed) return UsageError(command, error);
  options = std::move(*parsed);
  if (options.help) {
    std::cout << usage;
    return kExitDone;
  }
  if (int status = SetUpPlatform(options, error); status != kExitDone) return Fail(status, error);
  if (!ReadInput(options.input, input, error)) return Fail(kExitUsage, error);
  return std::nullopt;
}

}  // namespace kvtconv

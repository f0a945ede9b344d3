#include "cli/cli_common.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "module/entry_points.h"
#include "platform/charset_library.h"
#include "platform/support_library.h"
#include "platform/velto_api.h"

namespace kvtconv {

bool ReadInput(const std::string& path, std::string& bytes, std::string& error) {
  if (path.empty() || path == "-") {
    std::ostringstream buffer;
    buffer << std::cin.rdbuf();
    bytes = buffer.str();
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  try {
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    in.setstate(std::ios::badbit);  // a read error, such as a directory given as the file
  }
  if (in.bad()) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}

bool WriteFile(const std::string& path, std::string_view bytes, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (out.is_open()) out.close();  // a full disk shows when the last bytes are written out
  if (!out) {
    error = "cannot write " + path;
    return false;
  }
  return true;
}

std::optional<int64_t> ParseInteger(std::string_view text, int64_t min, int64_t max) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

bool ApplyNativeCodePage(std::string_view value, std::string& error) {
  auto number = ParseInteger(value, 1, 65535);
  if (!number || !platform::CodePageEncoding(static_cast<uint32_t>(*number)) ||
      *number == platform::kIntermediateCharset) {
    error = "unknown code page: " + std::string(value);
    return false;
  }
  platform::SetNativeCodePage(static_cast<uint32_t>(*number));
  return true;
}

std::vector<std::string> ServerLogForJson() {
  std::vector<std::string> lines;
  for (const std::string& line : platform::ServerLogLines()) {
    lines.push_back(platform::TranslateTextForDisplay(platform::kNativeToPlatform, line));
  }
  return lines;
}

void PrintJson(const nlohmann::json& json) {
  std::cout << json.dump(2, ' ', false, nlohmann::json::error_handler_t::strict) << '\n';
}

void PrintJson(const nlohmann::ordered_json& json) {
  std::cout << json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict) << '\n';
}

bool MatchesOption(const std::string& arg, std::string_view name) {
  return arg == name || (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
                         arg[name.size()] == '=');
}

std::optional<std::string> TakeOptionValue(const Arguments& args, std::size_t& i,
                                       std::string_view name) {
  const std::string& arg = args[i];
  if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
      arg[name.size()] == '=') {
    return arg.substr(name.size() + 1);
  }
  if (arg == name && i + 1 < args.size()) return args[++i];
  return std::nullopt;
}

std::optional<std::string> TakeNonEmptyOptionValue(const Arguments& args, std::size_t& i,
                                                   std::string_view name) {
  auto value = TakeOptionValue(args, i, name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::optional<int> StartFileCommand(std::string_view command, std::string_view usage,
                                    const Arguments& args, std::string& input) {
  std::string path;
  std::string codePage = "1252";
  bool havePath = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << usage;
      return kExitDone;
    }
    if (MatchesOption(arg, "--native-code-page")) {
      auto value = TakeNonEmptyOptionValue(args, i, "--native-code-page");
      if (!value) return UsageError(command, "option " + arg + " needs a value");
      codePage = *value;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError(command, "unknown option: " + arg);
    } else if (arg.empty()) {
      return UsageError(command, kEmptyInputName);
    } else if (havePath) {
      return UsageError(command, "more than one input file: " + arg);
    } else {
      path = arg;
      havePath = true;
    }
  }
  std::string error;
  if (!ApplyNativeCodePage(codePage, error)) return UsageError(command, error);
  if (!ReadInput(path, input, error)) return Fail(kExitUsage, error);
  return std::nullopt;
}

std::string DescribeReadFailure(const kvt::Failure& failure) {
  std::string text = "not a readable KVT message";
  if (failure.line > 0) text += ": line " + std::to_string(failure.line);
  if (!failure.reason.empty()) text += ": " + failure.reason;
  return text;
}

std::string ModuleFailureText() {
  const uint32_t length = Kal21LastFailureText(nullptr, 0);
  if (length == 0) return "not converted; the module gave no reason";
  std::string text(length + 1, '\0');
  text.resize(Kal21LastFailureText(text.data(), static_cast<uint32_t>(text.size())));
  return text;
}

void HoldStandardStreams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = open("/dev/null", O_RDONLY);
    if (held != -1 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

int FinishStandardOutput(int status) {
  errno = 0;
  std::cout.flush();
  if (std::cout) return status;
  const int error = errno;
  return Fail(status == kExitDone ? kExitRefused : status,
              std::string("cannot write standard output") +
                  (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
}

int UsageError(std::string_view command, std::string_view message) {
  std::cerr << "kvtconv: " << message << "\n";
  std::cerr << "Try 'kvtconv " << (command.empty() ? "" : std::string(command) + " ")
            << "--help'.\n";
  return kExitUsage;
}

int Fail(int status, std::string_view message) {
  std::cerr << "kvtconv: " << message << "\n";
  return status;
}

}  // namespace kvtconv

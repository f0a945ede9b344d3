/*
 * Helpers shared by the kvtconv commands. They read input from a file or standard input up to a
 * byte limit, and write output by renaming a temporary file into place. They also parse integers
 * and options, set the platform's native code page, give a fixed clock from an environment
 * variable, and report failures on standard error with an exit status. StartFileCommand ties
 * option parsing, ApplyNativeCodePage and ReadInput together, so the code page is set before any
 * input is converted.
 */
#include "cli/cli_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "module/entry_points.h"
#include "platform/charset_library.h"
#include "platform/support_library.h"
#include "platform/velto_api.h"

namespace kvtconv {

// An empty path or "-" reads standard input, which is left open. Returns kExitUsage when the input
// cannot be opened or read. Returns kExitRefused when it holds more than limit bytes, and then
// bytes is left empty. Otherwise returns kExitDone.
int ReadInput(const std::string& path, std::string& bytes, std::string& error,
              std::size_t limit) {
  const bool standardInput = path.empty() || path == "-";
  const std::string name = standardInput ? "standard input" : path;
  const int fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot read " + name + ": " + std::strerror(errno);
    return kExitUsage;
  }
  // Read in pieces, never more than one piece past the limit: /dev/zero or a file of gigabytes
  // costs the limit, not what it holds.
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  bytes.clear();
  // A file says its size: room for it at once, so that growing never holds the text twice.
  if (struct stat status {}; fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    bytes.reserve(std::min(static_cast<std::size_t>(status.st_size), limit) + kPiece);
  }
  int readError = 0;
  // The loop goes on while size is at most limit, so one byte past the limit is enough to stop and
  // refuse. A file of exactly limit bytes takes one more read, which returns 0.
  while (bytes.size() <= limit) {
    const std::size_t at = bytes.size();
    // Room doubles as the input grows, but never past the limit and one piece.
    if (at + kPiece > bytes.capacity()) {
      // Example: a pipe starts with a small capacity, so the first pass reserves max(2·capacity, 0
      // + 65536), which is 65536 when the limit allows it.
      bytes.reserve(std::min(std::max(2 * bytes.capacity(), at + kPiece), limit + kPiece));
    }
    bytes.resize(at + kPiece);
    const ssize_t got = read(fd, bytes.data() + at, kPiece);
    // A failed read shrinks the string back to at, so no unread room is kept. On EINTR the loop
    // simply tries again.
    bytes.resize(at + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got == 0) break;
    if (got < 0 && errno != EINTR) {
      readError = errno;
      break;
    }
  }
  if (!standardInput) close(fd);
  if (readError != 0) {
    error = "cannot read " + name + ": " + std::strerror(readError);
    return kExitUsage;
  }
  if (bytes.size() > limit) {
    // Assigning a new string frees the memory of the refused input, not just its contents.
    bytes = std::string();
    error = name + " holds more than " + std::to_string(limit) + " bytes, more than kvtconv reads";
    return kExitRefused;
  }
  return kExitDone;
}

namespace {

// Writes all bytes and closes fd; 0, or the errno of the first failure.
int WriteAllAndClose(int fd, std::string_view bytes, bool sync) {
  // A write that returns 0 counts as EIO, so the loop cannot spin forever. The descriptor is
  // closed on every path. A close error is reported only when nothing failed before it.
  std::size_t written = 0;
  int reason = 0;
  while (written < bytes.size() && reason == 0) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      reason = n == 0 ? EIO : errno;
    }
  }
  // With sync, the data reaches storage before WriteFile's rename makes the temporary the file at
  // path.
  if (reason == 0 && sync && fsync(fd) != 0) reason = errno;
  if (close(fd) != 0 && reason == 0) reason = errno;
  return reason;
}

}  // namespace

// A link, device or pipe is truncated and written where it leads, without fsync. A regular or
// missing file is replaced by a synced temporary renamed over it. Because the temporary sits in
// the same folder, readers see either the old content or all of the new.
bool WriteFile(const std::string& path, std::string_view bytes, std::string& error) {
  int reason = 0;
  std::error_code ignored;
  // symlink_status does not follow links, so a link is reported as a link even when it points to a
  // regular file.
  const auto kind = std::filesystem::symlink_status(path, ignored).type();
  if (kind != std::filesystem::file_type::not_found && kind != std::filesystem::file_type::regular) {
    // A device, a pipe or a link is written where it leads, not replaced.
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    reason = fd < 0 ? errno : WriteAllAndClose(fd, bytes, false);
  } else {
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // A bare name such as "out.kvt" has no parent, so the temporary goes in the current folder.
    if (folder.empty()) folder = ".";
    std::string temporary = (folder / ".kvtconv-XXXXXX").string();
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
      reason = errno;
    } else {
      // mkstemp makes the file for its owner only; it gets the mode a new file gets.
      const mode_t mask = umask(0);
      umask(mask);
      reason = fchmod(fd, 0666 & ~mask) != 0 ? errno : 0;
      const int written = WriteAllAndClose(fd, bytes, true);
      if (reason == 0) reason = written;
      if (reason == 0 && rename(temporary.c_str(), path.c_str()) != 0) reason = errno;
      // The temporary is removed on any failure, including a failed rename, so no ".kvtconv-" file
      // is left behind.
      if (reason != 0) unlink(temporary.c_str());
    }
  }
  if (reason == 0) return true;
  error = "cannot write " + path + ": " + std::strerror(reason);
  return false;
}

// Any error, such as a path that does not exist, gives false.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ignored;
  return std::filesystem::equivalent(a, b, ignored);
}

// The whole text must be an optional minus and digits. "", "+5", " 5" and "12a" give no value.
// Both bounds are allowed.
std::optional<int64_t> ParseInteger(std::string_view text, int64_t min, int64_t max) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

// An unset variable is success with no fixed time. A set value out of range or not a number fails
// with a message.
bool ReadFixedNow(std::optional<int64_t>& now, std::string& error) {
  now.reset();
  const char* text = std::getenv(std::string(kFixedNowVariable).c_str());
  if (text == nullptr) return true;
  // Up to the last second of the year 9999, as far as the times the tool writes reach.
  now = ParseInteger(text, 0, 253402300799);
  if (now) return true;
  error = std::string(kFixedNowVariable) + " takes seconds since 1970 (UTC), not '" + text + "'";
  return false;
}

std::optional<int64_t> FixedNow() {
  std::optional<int64_t> now;
  std::string error;
  // An invalid value is treated as unset and its error is dropped.
  return ReadFixedNow(now, error) ? now : std::nullopt;
}

// Returns an empty function when no time is fixed, so callers must test it before calling.
std::function<int64_t()> FixedClock() {
  if (const auto now = FixedNow()) return [now = *now] { return now; };
  return {};
}

// Accepts a number from 1 to 65535 that the platform has an encoding for, except the intermediate
// charset.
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
    // Each log line is translated from the native code page for display in the JSON output.
    lines.push_back(platform::TranslateTextForDisplay(platform::kNativeToPlatform, line));
  }
  return lines;
}

void PrintJson(const nlohmann::json& json) {
  // The strict handler makes dump throw on text that is not valid UTF-8, rather than writing it.
  std::cout << json.dump(2, ' ', false, nlohmann::json::error_handler_t::strict) << '\n';
}

void PrintJson(const nlohmann::ordered_json& json) {
  std::cout << json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict) << '\n';
}

// Matches "--name" and "--name=value", but not a longer option such as "--names".
bool MatchesOption(const std::string& arg, std::string_view name) {
  return arg == name || (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
                         arg[name.size()] == '=');
}

// "--x=v" gives v and leaves i unchanged. "--x v" gives v and moves i onto the value. A trailing
// "--x" gives nothing. "--x=" gives an empty string.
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

// Returns an exit status when the command must stop: after help, a usage error or a failed read.
// Returns nullopt when input holds the bytes. Help is answered as soon as it is met, before later
// arguments are checked. A lone "-" is taken as a path, meaning standard input.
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
  if (int status = ReadInput(path, input, error); status != kExitDone) return Fail(status, error);
  return std::nullopt;
}

std::string DescribeReadFailure(const kvt::Failure& failure) {
  std::string text = "not a readable KVT message";
  if (failure.line > 0) text += ": line " + std::to_string(failure.line);
  if (!failure.reason.empty()) text += ": " + failure.reason;
  return text;
}

std::string ModuleFailureText() {
  // The first call, with no buffer, asks only for the length. The text gets one extra byte of room
  // and is then cut to what the second call returns.
  const uint32_t length = Kal21LastFailureText(nullptr, 0);
  if (length == 0) return "not converted; the module gave no reason";
  std::string text(length + 1, '\0');
  text.resize(Kal21LastFailureText(text.data(), static_cast<uint32_t>(text.size())));
  return text;
}

void HoldStandardStreams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    // A closed standard descriptor gets /dev/null. Otherwise a file opened later could take that
    // number and receive stream output. Since open takes the lowest free number, held is usually
    // fd itself, and no dup is needed.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = open("/dev/null", O_RDONLY);
    if (held != -1 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

int FinishStandardOutput(int status) {
  // errno is cleared so that a stale value is not reported as the cause of a failed flush.
  errno = 0;
  std::cout.flush();
  if (std::cout) return status;
  const int error = errno;
  // A flush failure turns success into kExitRefused but keeps any failing status as it is.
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
  std::cerr << "kvtconv: ";
  if (message.size() <= kMaxMessageBytes) {
    std::cerr << message << "\n";
    return status;
  }
  std::size_t cut = kMaxMessageBytes;
  while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
  std::cerr << message.substr(0, cut) << " ... (" << message.size() - cut
            << " more bytes left out)\n";
  return status;
}

}  // namespace kvtconv

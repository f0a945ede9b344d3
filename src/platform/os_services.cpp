// The operating system's few services: the temporary directory, unique temporary files and
// the error-dialog mode.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/platform_registry.h"

namespace platform {

// Gives TMPDIR when it is set and not empty, otherwise "/tmp". On an injected fault or an
// allocation failure, Guarded returns an empty string instead.
std::string TemporaryDirectory() {
  return detail::Guarded("TemporaryDirectory", std::string{}, []() -> std::string {
    const char* dir = std::getenv("TMPDIR");
    // The loop below trims trailing slashes but keeps a lone "/": "/var/tmp//" becomes "/var/tmp",
    // and "/" stays "/".
    std::string path = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
  });
}

Status CreateTemporaryFile(std::string_view directory, std::string_view prefix,
                           std::string& path) {
  return detail::GuardedStatus("CreateTemporaryFile", [&]() -> Status {
    // Checking for an empty directory also keeps pattern.back() below from reading an empty
    // string. A slash in the prefix would put the file in another directory.
    if (directory.empty() || prefix.find('/') != std::string_view::npos) return kBadArgument;
    std::string pattern(directory);
    if (pattern.back() != '/') pattern += '/';
    pattern += prefix;
    // mkstemp needs the pattern to end in exactly these six X's, which it overwrites in place
    // through pattern.data().
    pattern += "XXXXXX";
    // mkstemp makes the name unique and opens the file exclusively, mode 0600.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return kFileError;
    // Only the name is returned, so the file is closed whatever happens. When fchmod fails, the
    // file is unlinked so that a failed status leaves no file behind.
    const bool privateMode = fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    close(fd);
    if (!privateMode) {
      unlink(pattern.c_str());
      return kFileError;
    }
    // path is written only on success; on every failure the caller's string is left as it was.
    path = std::move(pattern);
    return kOk;
  });
}

// The mode lives in the shared PlatformState, so ResetPlatform puts it back to 0. The old value is
// returned so that a caller can restore it.
uint32_t SetErrorMode(uint32_t mode) {
  uint32_t& current = detail::State().errorMode;
  const uint32_t previous = current;
  current = mode;
  return previous;
}

uint32_t ErrorMode() { return detail::State().errorMode; }

}  // namespace platform

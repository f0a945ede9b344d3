#include "host_access/server_log.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

#include "platform/velto_api.h"

namespace kvt {
namespace {

constexpr std::string_view kLogPrefix = "PXMTA: Kalvero Conversion ";
// The host's log line buffer holds 256 bytes: 255 characters and the terminator.
constexpr std::size_t kMaxLogLine = 255;

// The host calls one entry point at a time and passes its level with every call.
int32_t currentLevel = 0;

bool LevelAllows(int type) {
  const int32_t needed = type == kLogProgress ? 1 : 3;
  return currentLevel >= needed;
}

}  // namespace

void SetLogLevel(int32_t level) { currentLevel = level; }
int32_t LogLevel() { return currentLevel; }

void ServerLog(std::string_view text, int type) {
  if (!LevelAllows(type)) return;
  try {
    std::string line(kLogPrefix);
    line.append(text.substr(0, kMaxLogLine - line.size()));
    platform::WriteServerLog(line, 0);
  } catch (const std::bad_alloc&) {
    // A log line that cannot be built is dropped, like one the server fails to write.
  }
}

void ServerLogf(int type, const char* format, ...) {
  if (!LevelAllows(type)) return;
  char text[kMaxLogLine + 1];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  ServerLog(text, type);
}

}  // namespace kvt

#include "entry/module_state.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

namespace kvt {
namespace {

constexpr std::string_view kLogPrefix = "PXMTA: Kalvero Conversion ";
// The host's log line buffer holds 256 bytes: 255 characters and the terminator.
constexpr std::size_t kMaxLogLine = 255;
constexpr uint16_t kConfigBufferSize = 10;

bool LevelAllows(int type) {
  const int32_t needed = type == kLogProgress ? 1 : 3;
  return State().logLevel >= needed;
}

}  // namespace

ModuleState& State() {
  static ModuleState state;
  return state;
}

void ResetModuleStateForTesting() { State() = ModuleState{}; }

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

void ModuleSetup() {
  ModuleState& state = State();
  // Marked first, so that nothing below can make the set-up run twice.
  state.setupDone = true;
  std::string value;
  platform::ReadConfigValue("pxmta_kalattendee", value, kConfigBufferSize);
  if (value == "0") state.kalAttendeeFlag = false;
  // Announced once per process, whatever the level of the call.
  platform::WriteServerLog("PXMTA: Kalvero Conversion Release 1.0 running", 0);
}

}  // namespace kvt

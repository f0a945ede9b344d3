#pragma once

// The few values that live as long as the module is loaded, and the server log.

#include <cstdint>
#include <string_view>

#include "platform/velto_api.h"

namespace kvt {

struct ModuleState {
  int32_t logLevel = 0;                       // the level of the last call
  bool setupDone = false;                     // ModuleSetup has run
  bool kalAttendeeFlag = true;                // the tracking attendee is made and read
  platform::DbHandle currentDatabase = 0;     // new universal ids come from here
  platform::MemHandle kalveroAgentList = 0;   // distinct agents of the notice being converted
};

ModuleState& State();
// Back to the values at load time (tests only: the module never resets itself).
void ResetModuleStateForTesting();

enum LogMessageType : int { kLogProgress = 0, kLogDetail = 3 };

// Writes "PXMTA: Kalvero Conversion " and the text as one line of at most 255 characters,
// when the log level allows the type: 0 at level 1 or more, 3 at level 3 or more.
void ServerLog(std::string_view text, int type);
// The same with printf formatting.
void ServerLogf(int type, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The one-time set-up: reads "pxmta_kalattendee" and announces the module in the log.
void ModuleSetup();

}  // namespace kvt

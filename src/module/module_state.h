#pragma once

// The few values that live as long as the module is loaded.

#include "host_access/conversion_settings.h"
#include "host_access/server_log.h"
#include "kvt_format/failure.h"
#include "platform/velto_api.h"

namespace kvt {

struct ModuleState {
  bool setupDone = false;                    // ModuleSetup has run
  ConversionSettings settings;               // read from the configuration once, at set-up
  platform::MemHandle kalveroAgentList = 0;  // distinct agents of the last notice; the host holds it
  // Why the last call did not convert; empty after a conversion. Kept for the host to read after
  // the call (Kal21LastFailureText), until the next call of either entry point.
  Failure lastFailure;
};

ModuleState& State();
// Back to the values at load time (tests only: the module never resets itself).
void ResetModuleStateForTesting();

// The one-time set-up: reads "pxmta_kalattendee" and announces the module in the log.
void ModuleSetup();

// The end of a call that did not convert: keeps the failure for the host and logs it as a
// detail ("reason: ..."), after the line that tells the host what becomes of the message.
void RecordFailure(Failure failure);

}  // namespace kvt

#pragma once

// The few values that live as long as the module is loaded.

#include "host_access/conversion_settings.h"
#include "host_access/server_log.h"
#include "platform/velto_api.h"

namespace kvt {

struct ModuleState {
  bool setupDone = false;                    // ModuleSetup has run
  ConversionSettings settings;               // read from the configuration once, at set-up
  platform::MemHandle kalveroAgentList = 0;  // distinct agents of the last notice; the host holds it
};

ModuleState& State();
// Back to the values at load time (tests only: the module never resets itself).
void ResetModuleStateForTesting();

// The one-time set-up: reads "pxmta_kalattendee" and announces the module in the log.
void ModuleSetup();

}  // namespace kvt

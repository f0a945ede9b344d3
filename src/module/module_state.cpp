#include "module/module_state.h"

#include <string>

namespace kvt {
namespace {

constexpr uint16_t kConfigBufferSize = 10;

}  // namespace

ModuleState& State() {
  static ModuleState state;
  return state;
}

void ResetModuleStateForTesting() {
  State() = ModuleState{};
  SetLogLevel(0);
}

void ModuleSetup() {
  ModuleState& state = State();
  // Marked first, so that nothing below can make the set-up run twice.
  state.setupDone = true;
  std::string value;
  platform::ReadConfigValue("pxmta_kalattendee", value, kConfigBufferSize);
  if (value == "0") state.settings.trackingAttendee = false;
  // Announced once per process, whatever the level of the call.
  platform::WriteServerLog("PXMTA: Kalvero Conversion Release 1.0 running", 0);
}

void RecordFailure(Failure failure) {
  if (failure.empty()) Fail(failure, "the step gave no reason");
  ServerLog("reason: " + FailureText(failure), kLogDetail);
  State().lastFailure = std::move(failure);
}

}  // namespace kvt

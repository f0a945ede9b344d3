// Fault injection and call counting. Plain counters: AllocationFaultPoint runs inside
// operator new and must not allocate.

#include "platform/fault_injection.h"

#include <algorithm>
#include <atomic>

namespace platform {
namespace {

// Every field is an atomic or a fixed array, so arming and checking faults never allocates. calls
// counts every FaultPoint call, armed or not.
struct FaultState {
  std::atomic<uint64_t> calls{0};
  std::atomic<uint64_t> callCountdown{0};     // 0: no call fault armed
  char operation[64] = {};                    // the operation the call fault waits for, or ""
  std::atomic<uint64_t> allocationCountdown{0};
  std::atomic<bool> fired{false};
};

// Initialized at compile time, so it is ready even for allocations made before dynamic
// initialization.
constinit FaultState faultState;

FaultState& Faults() { return faultState; }

}  // namespace

// Names longer than 63 characters are stored cut to 63. fired is cleared before the countdown is
// armed.
void InjectFault(uint64_t nth, std::string_view operation) {
  FaultState& faults = Faults();
  const std::size_t length = std::min(operation.size(), sizeof faults.operation - 1);
  operation.copy(faults.operation, length);
  faults.operation[length] = '\0';
  faults.fired = false;
  faults.callCountdown = nth;
}

void InjectAllocationFault(uint64_t nth) {
  Faults().fired = false;
  Faults().allocationCountdown = nth;
}

void ClearFaults() {
  FaultState& faults = Faults();
  faults.callCountdown = 0;
  faults.allocationCountdown = 0;
  faults.operation[0] = '\0';
  faults.fired = false;
}

bool FaultFired() { return Faults().fired; }

uint64_t PlatformCallCount() { return Faults().calls; }

void ResetCallCount() { Faults().calls = 0; }

// The call is counted before any check, so calls of other operations still raise the count but do
// not move the countdown. After InjectFault(3, "X") the third X call returns true; the countdown
// is then 0, so the fault fires once.
bool FaultPoint(std::string_view operation) {
  FaultState& faults = Faults();
  ++faults.calls;
  if (faults.callCountdown == 0) return false;
  if (faults.operation[0] != '\0' && operation != std::string_view(faults.operation)) return false;
  if (--faults.callCountdown != 0) return false;
  faults.fired = true;
  return true;
}

// Does not count toward PlatformCallCount.
bool AllocationFaultPoint() {
  FaultState& faults = Faults();
  if (faults.allocationCountdown == 0) return false;
  if (--faults.allocationCountdown != 0) return false;
  faults.fired = true;
  return true;
}

}  // namespace platform

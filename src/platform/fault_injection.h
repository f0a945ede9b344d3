#pragma once

// Fault injection and call counting, so that a test can make every failure point of a
// conversion fail in turn.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Makes the nth platform call from now (1-based) fail; with an operation name, the nth call of
// that operation only. One fault at a time; it fires once.
void InjectFault(uint64_t nth, std::string_view operation = {});
// Makes the nth memory allocation from now fail: the nth AllocateMemory/ReallocateMemory call
// of the platform, and, in programs that link the test support library, the nth operator new.
// Both count in one sequence (an AllocateMemory call that itself uses operator new counts more
// than once). A platform call whose allocation fails returns kNoMemory or its failure value.
void InjectAllocationFault(uint64_t nth);
void ClearFaults();
bool FaultFired();  // the injected fault (call or allocation) has fired since it was set

// Platform calls made since the last ResetCallCount (all operations).
uint64_t PlatformCallCount();
void ResetCallCount();

// Used by every platform operation: counts the call and tells whether it must fail.
bool FaultPoint(std::string_view operation);
// Used by allocations: tells whether this allocation must fail.
bool AllocationFaultPoint();

}  // namespace platform

#pragma once

// Platform handles and locks given back when they go out of scope, so that every path of a
// conversion releases what it obtained.

#include <cstddef>

#include "platform/support_library.h"
#include "platform/velto_api.h"

namespace kvt {

// A handle that Release (CloseMailBox, CloseNote, FreeBlock ...) gives back unless it is 0.
template <typename Handle, platform::Status (*Release)(Handle)>
class ScopedHandle {
 public:
  ScopedHandle() = default;
  ~ScopedHandle() {
    if (handle_ != 0) Release(handle_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  // For the call that makes the handle.
  Handle& out() { return handle_; }
  Handle get() const { return handle_; }

 private:
  Handle handle_ = 0;
};

// Frees a memory block of the caller's; a failing release is reported.
inline platform::Status FreeBlock(platform::MemHandle block) {
  const platform::Status status = platform::FreeMemory(block);
  if (status != platform::kOk) platform::ReportError(platform::kReleaseFailed, 0);
  return status;
}

using ScopedBlock = ScopedHandle<platform::MemHandle, FreeBlock>;

// A memory block locked while the object lives; address() is null when it cannot be locked.
class LockedBlock {
 public:
  explicit LockedBlock(platform::MemHandle block)
      : block_(block), address_(platform::LockMemory(block)) {}
  ~LockedBlock() {
    if (address_ != nullptr) platform::UnlockMemory(block_);
  }
  LockedBlock(const LockedBlock&) = delete;
  LockedBlock& operator=(const LockedBlock&) = delete;

  std::byte* address() const { return address_; }

 private:
  platform::MemHandle block_;
  std::byte* address_;
};

}  // namespace kvt

// Movable memory blocks. A block's bytes are exactly its size (one byte for an empty block, so
// that its address is never null), zero-filled when allocated or grown.

#include <algorithm>
#include <cstring>

#include "platform/platform_registry.h"

namespace platform {

using detail::Block;
using detail::FindBlock;
using detail::GuardedStatus;
using detail::Guarded;

// AllocationFaultPoint lets an allocation be made to fail with kNoMemory. The block is created
// with owner 0, that is, a caller's block that FreeMemory and ReallocateMemory accept.
Status AllocateMemory(uint32_t size, MemHandle& block) {
  return GuardedStatus("AllocateMemory", [&]() -> Status {
    if (AllocationFaultPoint()) return kNoMemory;
    std::vector<std::byte> zeros(size);
    block = detail::NewBlock(zeros, 0);
    return kOk;
  });
}

// Blocks owned by a note's item are refused. The new storage holds at least one byte and is
// value-initialised to zero, and min(size, old size) bytes are kept. Growing 4 to 10 bytes keeps
// bytes 0 to 3 and zeroes 4 to 9; shrinking drops the tail.
Status ReallocateMemory(MemHandle handle, uint32_t size) {
  return GuardedStatus("ReallocateMemory", [&]() -> Status {
    Block* block = FindBlock(handle);
    if (block == nullptr) return kInvalidHandle;
    if (block->owner != 0) return kBadArgument;  // an item's value changes only by writing it
    if (AllocationFaultPoint()) return kNoMemory;
    auto bytes = std::make_unique<std::byte[]>(std::max<uint32_t>(size, 1));
    std::memcpy(bytes.get(), block->bytes.get(), std::min(size, block->size));
    detail::MoveBlockTo(*block, std::move(bytes), size);
    return kOk;
  });
}

Status FreeMemory(MemHandle handle) {
  return GuardedStatus("FreeMemory", [&]() -> Status {
    Block* block = FindBlock(handle);
    if (block == nullptr) return kInvalidHandle;
    // Only a caller's block (owner 0) can be freed here.
    if (block->owner != 0) return kBadArgument;  // belongs to its note
    detail::ReleaseBlock(handle);
    return kOk;
  });
}

// Each call adds one lock, and UnlockMemory takes one away. An unknown handle gives nullptr rather
// than throwing.
std::byte* LockMemory(MemHandle handle) {
  return Guarded("LockMemory", static_cast<std::byte*>(nullptr), [&]() -> std::byte* {
    Block* block = FindBlock(handle);
    if (block == nullptr) return nullptr;
    ++block->locks;
    return block->bytes.get();
  });
}

Status UnlockMemory(MemHandle handle) {
  return GuardedStatus("UnlockMemory", [&]() -> Status {
    Block* block = FindBlock(handle);
    if (block == nullptr) return kInvalidHandle;
    // Unlocking more often than locking is refused, so the count never wraps below zero.
    if (block->locks == 0) return kBadArgument;
    --block->locks;
    return kOk;
  });
}

// An unknown handle gives 0, the same as a block of size 0.
uint32_t MemorySize(MemHandle handle) {
  return Guarded("MemorySize", uint32_t{0}, [&]() -> uint32_t {
    const Block* block = FindBlock(handle);
    return block == nullptr ? 0 : block->size;
  });
}

// Maps an address to the handle of the block holding it, or 0 when no block does.
MemHandle BlockOfAddress(const void* address) {
  return Guarded("BlockOfAddress", MemHandle{0}, [&]() -> MemHandle {
    std::span<const std::byte> rest;
    return detail::BlockHolding(address, rest);
  });
}

// Counts only blocks with owner 0, that is, blocks allocated by the caller and not item values. It
// runs without Guarded.
uint32_t CallerBlockCount() {
  uint32_t count = 0;
  for (const auto& [handle, block] : detail::State().blocks) count += block.owner == 0 ? 1 : 0;
  return count;
}

}  // namespace platform

// The global operator new and delete of the test programs, so that a test can make the nth
// allocation fail (platform::InjectAllocationFault). Nothing here allocates through new.

#include <cstdlib>
#include <new>

#include "platform/fault_injection.h"

namespace {

// The fault point is checked before each allocation, so an injected fault fails exactly that call.
// A size of 0 becomes 1 because new must return a distinct non-null pointer even for zero bytes,
// while malloc(0) may return null.
void* Allocate(std::size_t size) {
  if (platform::AllocationFaultPoint()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (platform::AllocationFaultPoint()) return nullptr;
  std::size_t align = static_cast<std::size_t>(alignment);
  // posix_memalign needs a power of two that is a multiple of sizeof(void*). Aligned new passes
  // powers of two, so raising the small ones meets that.
  if (align < sizeof(void*)) align = sizeof(void*);
  void* block = nullptr;
  return posix_memalign(&block, align, size == 0 ? 1 : size) == 0 ? block : nullptr;
}

// The plain and aligned forms of new throw std::bad_alloc where the nothrow forms return null,
// whether the cause is a real failure or an injected fault.
void* AllocateOrThrow(std::size_t size) {
  if (void* block = Allocate(size)) return block;
  throw std::bad_alloc();
}

void* AllocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
  if (void* block = AllocateAligned(size, alignment)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateAlignedOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateAlignedOrThrow(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return AllocateAligned(size, alignment);
}

// Blocks from malloc and posix_memalign are both released by free, so every delete, sized or
// aligned, ignores its extra arguments.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(block);
}

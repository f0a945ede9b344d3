#pragma once

// Storage for the texts of a message read from KVT text. Texts are handed out front to back
// from blocks that grow with the message and are given back all at once, when the message and
// its items let go: ten thousand attendees cost a few blocks instead of thirty thousand
// allocations and frees. The allocator that draws on it is inlined into the strings that use
// it; one without an arena allocates from the heap, as std::allocator does.

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

namespace kvt {

class TextArena {
 public:
  explicit TextArena(std::size_t firstBlock) : nextBlock_(firstBlock) {}
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;

  // Room for bytes at the given alignment (at most that of std::max_align_t).
  void* Allocate(std::size_t bytes, std::size_t alignment) {
    const std::size_t start = (used_ + alignment - 1) & ~(alignment - 1);
    if (start > capacity_ || bytes > capacity_ - start) return AllocateInNewBlock(bytes);
    used_ = start + bytes;
    return block_ + start;
  }

 private:
  void* AllocateInNewBlock(std::size_t bytes) {
    const std::size_t size = bytes > nextBlock_ ? bytes : nextBlock_;
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    block_ = blocks_.back().get();
    capacity_ = size;
    used_ = bytes;
    nextBlock_ = 2 * size;
    return block_;
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  std::size_t nextBlock_;
};

// Draws on an arena, or on the heap when it has none. Copies of a container go to the heap
// (a copy may outlive the arena); moves keep the arena, so a moved value stays with its message.
// Swapped texts swap their allocators too: each keeps the one its bytes came from.
template <typename T>
class ArenaAllocator {
 public:
  using value_type = T;
  using propagate_on_container_swap = std::true_type;

  ArenaAllocator() noexcept = default;
  explicit ArenaAllocator(TextArena* arena) noexcept : arena_(arena) {}
  template <typename U>
  ArenaAllocator(const ArenaAllocator<U>& other) noexcept : arena_(other.arena()) {}

  T* allocate(std::size_t count) {
    if (arena_ == nullptr) return std::allocator<T>().allocate(count);
    return static_cast<T*>(arena_->Allocate(count * sizeof(T), alignof(T)));
  }
  void deallocate(T* pointer, std::size_t count) noexcept {
    if (arena_ == nullptr) std::allocator<T>().deallocate(pointer, count);
  }
  ArenaAllocator select_on_container_copy_construction() const { return ArenaAllocator(); }

  TextArena* arena() const noexcept { return arena_; }
  friend bool operator==(const ArenaAllocator& a, const ArenaAllocator& b) noexcept {
    return a.arena_ == b.arena_;
  }

 private:
  TextArena* arena_ = nullptr;
};

}  // namespace kvt

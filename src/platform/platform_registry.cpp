/*
 * Holds the process-wide PlatformState, gives out handles, and finds and frees blocks, notes and
 * databases by handle. Each block is kept in two maps: blocks by handle, and blockAt by the
 * address of its first byte, so a raw pointer can be traced back to its block. NewBlock,
 * MoveBlockTo and ReleaseBlock keep both maps in step. ReleaseNote unwinds everything a note
 * holds. ResetPlatform replaces the whole state but never the handle counter, and it also resets
 * the other modules' settings.
 */
#include "platform/platform_registry.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/support_library.h"

namespace platform {
namespace detail {
namespace {

constexpr uint32_t kDefaultNativeCodePage = 1252;

// Handles are never reused, not even across ResetPlatform, so a stale one stays unknown.
Handle lastHandle = 0;

}  // namespace

PlatformState& State() {
  static PlatformState state;
  return state;
}

Handle NewHandle() {
  // 0 is skipped on wraparound because 0 means "none" to the callers, for example as a Block's
  // owner and as BlockHolding's result.
  if (++lastHandle == 0) ++lastHandle;
  return lastHandle;
}

Block* FindBlock(MemHandle handle) {
  auto& blocks = State().blocks;
  auto it = blocks.find(handle);
  return it == blocks.end() ? nullptr : &it->second;
}

Note* FindNote(NoteHandle handle) {
  auto& notes = State().notes;
  auto it = notes.find(handle);
  return it == notes.end() ? nullptr : &it->second;
}

Database* FindDatabase(DbHandle handle) {
  auto& databases = State().databases;
  auto it = databases.find(handle);
  return it == databases.end() ? nullptr : &it->second;
}

namespace {
std::unique_ptr<std::byte[]> CopyOfBytes(std::span<const std::byte> bytes) {
  // At least one byte is allocated even for empty input. Every block therefore has a non-null
  // address of its own to use as its key in blockAt.
  auto copy = std::make_unique<std::byte[]>(std::max<std::size_t>(bytes.size(), 1));
  if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
  return copy;
}
}  // namespace

namespace {
std::uintptr_t AddressOf(const Block& block) {
  return reinterpret_cast<std::uintptr_t>(block.bytes.get());
}
}  // namespace

MemHandle NewBlock(std::span<const std::byte> bytes, NoteHandle owner) {
  // Sizes are stored as uint32_t. RunGuarded turns this length_error into kNoMemory.
  if (bytes.size() > UINT32_MAX) throw std::length_error("block too large");
  Block block{CopyOfBytes(bytes), static_cast<uint32_t>(bytes.size()), 0, owner};
  const MemHandle handle = NewHandle();
  auto& state = State();
  // The address is taken before the block is moved; moving the unique_ptr keeps its address. If
  // adding to blocks throws, the address entry is removed so that the two maps still match.
  const auto [at, added] = state.blockAt.emplace(AddressOf(block), handle);
  try {
    state.blocks.emplace(handle, std::move(block));
  } catch (...) {
    state.blockAt.erase(at);
    throw;
  }
  return handle;
}

void MoveBlockTo(Block& block, std::unique_ptr<std::byte[]> bytes, uint32_t size) {
  // The block's entry in the address map moves with it; reusing the node allocates nothing.
  auto& blockAt = State().blockAt;
  auto node = blockAt.extract(AddressOf(block));
  block.bytes = std::move(bytes);
  block.size = size;
  node.key() = AddressOf(block);
  blockAt.insert(std::move(node));
}

void ReplaceBlockBytes(Block& block, std::span<const std::byte> bytes) {
  if (bytes.size() > UINT32_MAX) throw std::length_error("block too large");
  MoveBlockTo(block, CopyOfBytes(bytes), static_cast<uint32_t>(bytes.size()));
}

std::span<const std::byte> BlockBytes(const Block& block) {
  return {block.bytes.get(), block.size};
}

void ReleaseBlock(MemHandle handle) {
  auto& state = State();
  auto found = state.blocks.find(handle);
  if (found == state.blocks.end()) return;
  // The address entry goes first, because AddressOf reads the block's bytes, which erasing the
  // block frees.
  state.blockAt.erase(AddressOf(found->second));
  state.blocks.erase(found);
}

MemHandle BlockHolding(const void* address, std::span<const std::byte>& rest) {
  if (address == nullptr) return 0;
  // Compared as integers: the address may belong to no block at all. The candidate is the
  // block starting last at or before the address.
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  const auto& blockAt = State().blockAt;
  // Example: a block starting at 1000 with size 8. For address 1005, upper_bound passes 1000 and
  // prev gives 1000, so the offset is 5 and rest holds 3 bytes. For address 1008 the result is 0.
  // For a zero-size block, its own address gives an empty rest.
  auto next = blockAt.upper_bound(at);
  if (next == blockAt.begin()) return 0;
  const auto [first, handle] = *std::prev(next);
  const Block* block = FindBlock(handle);
  if (block == nullptr || at >= first + std::max<uint32_t>(block->size, 1)) return 0;
  const std::size_t offset = at - first;
  rest = std::span<const std::byte>(block->bytes.get() + offset,
                                    block->size - std::min<std::size_t>(offset, block->size));
  return handle;
}

void ReleaseNote(NoteHandle handle) {
  auto& state = State();
  auto it = state.notes.find(handle);
  if (it == state.notes.end()) return;
  // The file hold is dropped before the block is freed, because UnholdFile reads the value's
  // bytes.
  for (const auto& item : it->second.items) {
    if (const Block* value = FindBlock(item.value)) {
      UnholdFile(it->second.database, BlockBytes(*value));
    }
    ReleaseBlock(item.value);
  }
  if (auto box = state.mailBoxes.find(it->second.mailBox); box != state.mailBoxes.end()) {
    std::erase(box->second.messages, handle);
  }
  if (Database* database = FindDatabase(it->second.database)) database->openNotes.erase(handle);
  state.notes.erase(it);
}

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// Keeps HashIgnoringCase in agreement with EqualsIgnoringCase: text that differs only in ASCII
// letter case hashes the same.
uint64_t HashIgnoringCase(std::string_view text) {
  // FNV-1a over the upper-cased bytes, its bits then mixed so that the low ones, which pick a
  // bucket, depend on every byte.
  uint64_t hash = 0xCBF29CE484222325u;
  for (const char c : text) {
    const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    hash = (hash ^ static_cast<unsigned char>(upper)) * 0x100000001B3u;
  }
  hash ^= hash >> 33;
  hash *= 0xFF51AFD7ED558CCDu;
  hash ^= hash >> 33;
  return hash;
}

std::string_view CutUtf8(std::string_view text, uint16_t size) {
  if (size == 0) return {};
  // Example: "h\xC3\xA9llo" with size 3 gives length 2. Byte 2 (0xA9) is a continuation byte, so
  // length drops to 1 and the result is "h". Text that already fits is returned whole.
  std::size_t length = std::min<std::size_t>(text.size(), size - 1u);
  if (length < text.size()) {
    // Step back over continuation bytes so that no character is split.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  return text.substr(0, length);
}

}  // namespace detail

void ResetPlatform() {
  // Every existing handle becomes unknown. lastHandle is not reset, so an old handle can never
  // name a new object.
  detail::State() = detail::PlatformState{};
  AddressBookReplaced();
  ClearFaults();
  ResetCallCount();
  ClearReportedErrors();
  SetNativeCodePage(detail::kDefaultNativeCodePage);
}

}  // namespace platform

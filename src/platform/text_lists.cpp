// Text lists in memory blocks, the layout of a text-list item's value. Reads go through the
// block that holds the address, so that a list is never read past its block.

#include <limits>

#include "platform/item_values.h"
#include "platform/platform_registry.h"

namespace platform {

using detail::Guarded;
using detail::GuardedStatus;

namespace {

std::optional<std::vector<std::string_view>> ListAt(const std::byte* address) {
  std::span<const std::byte> rest;
  if (detail::BlockHolding(address, rest) == 0) return std::nullopt;
  return DecodeTextList(rest);
}

}  // namespace

Status NewNameList(MemHandle& list, std::byte*& address, uint16_t& size) {
  return GuardedStatus("NewNameList", [&]() -> Status {
    const auto empty = EncodeTextList({});
    const MemHandle handle = detail::NewBlock(*empty, 0);
    detail::Block* block = detail::FindBlock(handle);
    ++block->locks;
    list = handle;
    address = block->bytes.get();
    size = static_cast<uint16_t>(block->size);
    return kOk;
  });
}

Status AddNameListEntry(MemHandle list, uint16_t& size, uint16_t index, std::string_view text) {
  return GuardedStatus("AddNameListEntry", [&]() -> Status {
    detail::Block* block = detail::FindBlock(list);
    if (block == nullptr) return kInvalidHandle;
    if (block->owner != 0) return kBadArgument;
    const auto entries = DecodeTextList(detail::BlockBytes(*block));
    if (!entries) return kBadArgument;
    if (index > entries->size()) return kBadArgument;
    std::vector<std::string> texts(entries->begin(), entries->end());
    texts.insert(texts.begin() + index, std::string(text));
    const auto encoded = EncodeTextList(texts);
    if (!encoded || encoded->size() > std::numeric_limits<uint16_t>::max()) {
      return kBufferTooSmall;
    }
    // The block moves: addresses from earlier locks are no longer valid.
    detail::ReplaceBlockBytes(*block, *encoded);
    size = static_cast<uint16_t>(block->size);
    return kOk;
  });
}

Status ReadNameListEntry(const std::byte* address, uint16_t index, std::string_view& text) {
  return GuardedStatus("ReadNameListEntry", [&]() -> Status {
    const auto entries = ListAt(address);
    if (!entries) return kInvalidHandle;
    if (index >= entries->size()) return kItemNotFound;
    text = (*entries)[index];
    return kOk;
  });
}

uint16_t CountNameListEntries(const std::byte* address) {
  return Guarded("CountNameListEntries", uint16_t{0}, [&]() -> uint16_t {
    const auto entries = ListAt(address);
    return entries ? static_cast<uint16_t>(entries->size()) : 0;
  });
}

}  // namespace platform

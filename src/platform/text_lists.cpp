// Text lists in memory blocks, the layout of a text-list item's value. Reads go through the
// block that holds the address, so that a list is never read past its block.

#include <algorithm>
#include <limits>

#include "platform/item_values.h"
#include "platform/platform_registry.h"

namespace platform {

using detail::Guarded;
using detail::GuardedStatus;

namespace {

constexpr std::size_t kMaxListBytes = std::numeric_limits<uint16_t>::max();

// A text list's layout, checked whole (every length within the bytes) without copying it.
struct ListLayout {
  std::span<const std::byte> bytes;
  std::size_t count = 0;
  std::size_t used = 0;  // bytes of the list proper; anything after it is no part of it

  std::size_t TextsStart() const { return 2 + 2 * count; }
  std::size_t Length(std::size_t index) const { return LoadU16(bytes, 2 + 2 * index); }
  std::size_t EntryStart(std::size_t index) const {
    std::size_t offset = TextsStart();
    for (std::size_t i = 0; i < index; ++i) offset += Length(i);
    return offset;
  }
};

std::optional<ListLayout> LayoutOf(std::span<const std::byte> bytes) {
  if (bytes.size() < 2) return std::nullopt;
  ListLayout layout{bytes, LoadU16(bytes, 0), 0};
  layout.used = layout.TextsStart();
  if (layout.used > bytes.size()) return std::nullopt;
  for (std::size_t i = 0; i < layout.count; ++i) {
    const std::size_t length = layout.Length(i);
    if (length > bytes.size() - layout.used) return std::nullopt;
    layout.used += length;
  }
  return layout;
}

std::optional<ListLayout> ListAt(const std::byte* address) {
  std::span<const std::byte> rest;
  if (detail::BlockHolding(address, rest) == 0) return std::nullopt;
  return LayoutOf(rest);
}

// The list with text inserted as entry index, laid out afresh in one buffer.
Bytes WithEntry(const ListLayout& list, std::size_t index, std::string_view text) {
  Bytes out(list.used + 2 + text.size());
  StoreU16(out, 0, static_cast<uint16_t>(list.count + 1));
  for (std::size_t i = 0, to = 0; i <= list.count; ++i) {
    if (i == index) StoreU16(out, 2 + 2 * to++, static_cast<uint16_t>(text.size()));
    if (i < list.count) StoreU16(out, 2 + 2 * to++, static_cast<uint16_t>(list.Length(i)));
  }
  const std::size_t split = list.EntryStart(index);
  const auto texts = list.bytes.subspan(list.TextsStart(), list.used - list.TextsStart());
  const std::size_t before = split - list.TextsStart();
  auto at = std::copy(texts.begin(), texts.begin() + before, out.begin() + list.TextsStart() + 2);
  const auto added = AsBytes(text);
  at = std::copy(added.begin(), added.end(), at);
  std::copy(texts.begin() + before, texts.end(), at);
  return out;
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
    const auto layout = LayoutOf(detail::BlockBytes(*block));
    if (!layout) return kBadArgument;
    if (index > layout->count) return kBadArgument;
    if (layout->count >= kMaxListBytes || text.size() > kMaxListBytes ||
        layout->used + 2 + text.size() > kMaxListBytes) {
      return kBufferTooSmall;
    }
    const Bytes encoded = WithEntry(*layout, index, text);
    // The block moves: addresses from earlier locks are no longer valid.
    detail::ReplaceBlockBytes(*block, encoded);
    size = static_cast<uint16_t>(block->size);
    return kOk;
  });
}

Status ReadNameListEntry(const std::byte* address, uint16_t index, std::string_view& text) {
  return GuardedStatus("ReadNameListEntry", [&]() -> Status {
    const auto list = ListAt(address);
    if (!list) return kInvalidHandle;
    if (index >= list->count) return kItemNotFound;
    text = AsText(list->bytes.subspan(list->EntryStart(index), list->Length(index)));
    return kOk;
  });
}

uint16_t CountNameListEntries(const std::byte* address) {
  return Guarded("CountNameListEntries", uint16_t{0}, [&]() -> uint16_t {
    const auto list = ListAt(address);
    return list ? static_cast<uint16_t>(list->count) : 0;
  });
}

}  // namespace platform

#include "host_access/name_lists.h"

#include "host_access/scoped_handles.h"

namespace kvt {
namespace {

// An empty list is its 16-bit count alone.
constexpr uint32_t kEmptyListSize = 2;

}  // namespace

bool NewEmptyNameList(NameList& list) {
  std::byte* address = nullptr;
  platform::MemHandle handle = 0;
  uint16_t size = 0;
  if (platform::NewNameList(handle, address, size) != platform::kOk) return false;
  // The list comes back locked; it is locked again whenever it is read.
  if (address != nullptr) platform::UnlockMemory(handle);
  list = NameList{handle, size};
  return true;
}

namespace {

// The entries a locked list counts; none when it cannot be read.
std::optional<uint16_t> CountEntries(platform::MemHandle list, const LockedBlock& locked) {
  if (locked.address() == nullptr) return std::nullopt;
  const uint16_t count = platform::CountNameListEntries(locked.address());
  // A list with entries that counts none could not be read.
  if (count == 0 && platform::MemorySize(list) > kEmptyListSize) return std::nullopt;
  return count;
}

}  // namespace

std::optional<std::vector<std::string>> NameListEntries(platform::MemHandle list) {
  LockedBlock locked(list);
  const auto count = CountEntries(list, locked);
  if (!count) return std::nullopt;
  std::vector<std::string> entries;
  entries.reserve(*count);
  for (uint16_t i = 0; i < *count; ++i) {
    std::string_view text;
    if (platform::ReadNameListEntry(locked.address(), i, text) != platform::kOk) {
      return std::nullopt;
    }
    entries.emplace_back(text);
  }
  return entries;
}

bool AppendNameListEntry(NameList& list, std::string_view text) {
  std::optional<uint16_t> count;
  {
    const LockedBlock locked(list.handle);
    count = CountEntries(list.handle, locked);
  }
  return count && platform::AddNameListEntry(list.handle, list.size, *count, text) == platform::kOk;
}

bool NameListHasRoomFor(const NameList& list, std::string_view text) {
  return list.size + 2 + text.size() <= kNameListLimit;
}

}  // namespace kvt

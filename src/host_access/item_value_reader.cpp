#include "host_access/item_value_reader.h"

#include <span>

#include "host_access/scoped_handles.h"

namespace kvt {
namespace {

ItemRead Searched(platform::Status status) {
  if (status == platform::kOk) return ItemRead::kRead;
  return status == platform::kItemNotFound ? ItemRead::kAbsent : ItemRead::kFailed;
}

// The value of the item after its data type, decoded while it is locked; none when the value
// cannot be locked, claims more than its block holds, is of another data type, or the decoder
// refuses it.
template <typename Decode>
auto DecodeItemValue(const platform::ItemInfo& info, uint16_t dataType, Decode decode)
    -> decltype(decode(std::span<const std::byte>())) {
  const LockedBlock lock(info.value);
  if (lock.address() == nullptr || info.valueLength > platform::MemorySize(info.value)) return {};
  const auto typed = platform::SplitDataType({lock.address(), info.valueLength});
  if (!typed || typed->dataType != dataType) return {};
  return decode(typed->value);
}

}  // namespace

ItemRead FindNoticeItem(platform::NoteHandle note, std::string_view name,
                        platform::ItemInfo& info) {
  return Searched(platform::FindItem(note, name, info));
}

ItemRead FindNextNoticeItem(platform::NoteHandle note, std::string_view name,
                            platform::ItemId previous, platform::ItemInfo& info) {
  return Searched(platform::FindNextItem(note, name, previous, info));
}

ItemRead ReadTimeList(platform::NoteHandle note, std::string_view name, platform::TimeList& list) {
  platform::ItemInfo info;
  if (const ItemRead found = FindNoticeItem(note, name, info); found != ItemRead::kRead) {
    return found;
  }
  // A single time where a list is expected is a list of that one time.
  if (info.dataType == platform::kTypeTime) {
    const auto time = DecodeItemValue(info, platform::kTypeTime, platform::DecodeTime);
    if (!time) return ItemRead::kFailed;
    list = platform::TimeList{{*time}, {}};
    return ItemRead::kRead;
  }
  auto decoded = DecodeItemValue(info, platform::kTypeTimeList, platform::DecodeTimeList);
  if (!decoded) return ItemRead::kFailed;
  list = std::move(*decoded);
  return ItemRead::kRead;
}

std::optional<platform::FileValue> ReadFileValue(const platform::ItemInfo& info) {
  return DecodeItemValue(info, platform::kTypeFile, platform::DecodeFile);
}

}  // namespace kvt

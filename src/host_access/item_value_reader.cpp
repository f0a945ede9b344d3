/*
 * Reads values of note items without reading past their blocks. FindNoticeItem and
 * FindNextNoticeItem reduce the platform's status to found, absent or failed. LockedItemValue
 * locks a value and exposes the bytes after its data type, but only when the stated length fits
 * the block. ReadWord and ReadTimestamp check each read against the end. ReadTimeList chains these
 * steps: find the item, check its type, lock it, check the counts against the body's size, and
 * only then copy.
 */
#include "host_access/item_value_reader.h"

namespace kvt {
namespace {

constexpr std::size_t kDataTypeSize = 2;
constexpr std::size_t kTimeListHeaderSize = 4;  // count of timestamps, count of ranges
constexpr std::size_t kTimestampSize = 8;

// Unchecked; it is only called after ReadTimestamp has checked that 8 bytes are there.
uint32_t ReadLong(std::span<const std::byte> bytes, std::size_t offset) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // Little-endian: bytes 01 02 03 04 give 0x04030201.
    value |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
  }
  return value;
}

ItemSearch Searched(platform::Status status) {
  if (status == platform::kOk) return ItemSearch::kFound;
  return status == platform::kItemNotFound ? ItemSearch::kAbsent : ItemSearch::kFailed;
}

}  // namespace

// The lock is taken first. On any early return, ok_ stays false and body_ stays empty.
LockedItemValue::LockedItemValue(const platform::ItemInfo& info) : lock_(info.value) {
  if (lock_.address() == nullptr || info.valueLength < kDataTypeSize ||
      info.valueLength > platform::MemorySize(info.value)) {
    return;
  }
  ok_ = true;
  // A valueLength of 10 gives an 8-byte body that starts just past the 2-byte data type.
  body_ = {lock_.address() + kDataTypeSize, info.valueLength - kDataTypeSize};
}

std::optional<uint16_t> ReadWord(std::span<const std::byte> bytes, std::size_t offset) {
  // The offset is tested first so that the unsigned subtraction cannot wrap.
  if (offset > bytes.size() || bytes.size() - offset < 2) return std::nullopt;
  return static_cast<uint16_t>(static_cast<uint16_t>(bytes[offset]) |
                               static_cast<uint16_t>(bytes[offset + 1]) << 8);
}

std::optional<platform::Timestamp> ReadTimestamp(std::span<const std::byte> bytes,
                                                 std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < kTimestampSize) return std::nullopt;
  // The low word is at offset and the high word at offset + 4.
  return platform::Timestamp{ReadLong(bytes, offset), ReadLong(bytes, offset + 4)};
}

ItemSearch FindNoticeItem(platform::NoteHandle note, std::string_view name,
                          platform::ItemInfo& info) {
  return Searched(platform::FindItem(note, name, info));
}

ItemSearch FindNextNoticeItem(platform::NoteHandle note, std::string_view name,
                              platform::ItemId previous, platform::ItemInfo& info) {
  return Searched(platform::FindNextItem(note, name, previous, info));
}

TimeListRead ReadTimeList(platform::NoteHandle note, std::string_view name, TimeList& list) {
  platform::ItemInfo info;
  switch (FindNoticeItem(note, name, info)) {
    case ItemSearch::kFound:
      break;
    case ItemSearch::kAbsent:
      return TimeListRead::kAbsent;
    case ItemSearch::kFailed:
      return TimeListRead::kRefused;
  }
  // Any other data type is reported before the value is locked.
  if (info.dataType != platform::kTypeTimeList && info.dataType != platform::kTypeTime) {
    return TimeListRead::kNotTimeList;
  }
  LockedItemValue value(info);
  if (!value.ok()) return TimeListRead::kRefused;
  const std::span<const std::byte> body = value.body();
  if (info.dataType == platform::kTypeTime) {
    const auto time = ReadTimestamp(body, 0);
    if (!time) return TimeListRead::kRefused;
    // A single time replaces whatever the list held before.
    list.times.assign(1, *time);
    list.ranges.clear();
    return TimeListRead::kRead;
  }
  const auto timeCount = ReadWord(body, 0);
  const auto rangeCount = ReadWord(body, 2);
  if (!timeCount || !rangeCount) return TimeListRead::kRefused;
  // rangeCount is widened to size_t. For example, 2 times and 1 range need 4 + 8 * (2 + 2) = 36
  // bytes.
  const std::size_t needed =
      kTimeListHeaderSize + kTimestampSize * (*timeCount + 2 * std::size_t{*rangeCount});
  // On every outcome other than kRead, the list is still as the caller passed it, because it is
  // cleared only after this check.
  if (needed > body.size()) return TimeListRead::kRefused;
  list.times.clear();
  list.ranges.clear();
  std::size_t offset = kTimeListHeaderSize;
  for (uint16_t i = 0; i < *timeCount; ++i, offset += kTimestampSize) {
    // The dereferences cannot meet an empty optional: needed covers every timestamp read below.
    list.times.push_back(*ReadTimestamp(body, offset));
  }
  for (uint16_t i = 0; i < *rangeCount; ++i, offset += 2 * kTimestampSize) {
    // Each range is two consecutive timestamps, stored as the pair's first and second.
    list.ranges.emplace_back(*ReadTimestamp(body, offset),
                             *ReadTimestamp(body, offset + kTimestampSize));
  }
  return TimeListRead::kRead;
}

}  // namespace kvt

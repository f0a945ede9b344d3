#pragma once

// Reading the raw value of a note item without ever going past what the value holds: the
// lengths and counts inside a value are checked against its real size before they are used.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "host_access/scoped_handles.h"
#include "platform/timestamp.h"
#include "platform/velto_api.h"

namespace kvt {

// An item's value, locked while the object lives.
class LockedItemValue {
 public:
  explicit LockedItemValue(const platform::ItemInfo& info);

  // False when the value cannot be locked, or its length claims more than its block holds.
  bool ok() const { return ok_; }
  // The value after its 2-byte data type.
  std::span<const std::byte> body() const { return body_; }

 private:
  LockedBlock lock_;
  bool ok_ = false;
  std::span<const std::byte> body_;
};

// Little-endian numbers inside a value; none when they would lie past its end.
std::optional<uint16_t> ReadWord(std::span<const std::byte> bytes, std::size_t offset);
std::optional<platform::Timestamp> ReadTimestamp(std::span<const std::byte> bytes,
                                                 std::size_t offset);

enum class ItemSearch { kFound, kAbsent, kFailed };

// The first item of that name, and the next one after previous. An absent item is no failure;
// any other status of the platform is.
ItemSearch FindNoticeItem(platform::NoteHandle note, std::string_view name,
                          platform::ItemInfo& info);
ItemSearch FindNextNoticeItem(platform::NoteHandle note, std::string_view name,
                              platform::ItemId previous, platform::ItemInfo& info);

using TimeRange = std::pair<platform::Timestamp, platform::Timestamp>;

struct TimeList {
  std::vector<platform::Timestamp> times;
  std::vector<TimeRange> ranges;
};

enum class TimeListRead { kRead, kAbsent, kNotTimeList, kRefused };

// The time list item of that name; a single time item is a list of that one time. kRefused
// when it cannot be read, or its counts claim more timestamps than its value holds.
TimeListRead ReadTimeList(platform::NoteHandle note, std::string_view name, TimeList& list);

}  // namespace kvt

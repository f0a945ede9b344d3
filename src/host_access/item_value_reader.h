#pragma once

// Finding note items that may be absent, and reading the values whose layout the platform
// decodes (platform/item_values.h): one size rule for every reader, the platform's, so that a
// value whose lengths or counts do not match its real size is never read.

#include <optional>
#include <string_view>

#include "platform/item_values.h"
#include "platform/velto_api.h"

namespace kvt {

// What looking for, or reading, an item that may be absent gave: kRead when it was found (and
// read), kAbsent when the note has none, kFailed for any other status of the platform or a
// value that cannot be read.
enum class ItemRead { kRead, kAbsent, kFailed };

// The first item of that name, and the next one after previous.
[[nodiscard]] ItemRead FindNoticeItem(platform::NoteHandle note, std::string_view name,
                                      platform::ItemInfo& info);
[[nodiscard]] ItemRead FindNextNoticeItem(platform::NoteHandle note, std::string_view name,
                                          platform::ItemId previous, platform::ItemInfo& info);

// The time list item of that name; a single time item is a list of that one time. kFailed when
// it cannot be read, is of another data type or its counts do not match what its value holds.
[[nodiscard]] ItemRead ReadTimeList(platform::NoteHandle note, std::string_view name,
                                    platform::TimeList& list);

// The value of a file item (object, size, name); none when it cannot be read or is malformed.
[[nodiscard]] std::optional<platform::FileValue> ReadFileValue(const platform::ItemInfo& info);

}  // namespace kvt

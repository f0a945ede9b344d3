#pragma once

// Typed access to note items: texts in the native character set, names abbreviated on reading
// and canonical on writing, times as DateTimeParts in the server's local time.
// Each operation returns true on success and false on failure; none of them logs.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/date_time_parts.h"
#include "platform/velto_api.h"

namespace kvt {

using platform::DateTimeParts;
using platform::NoteHandle;

// size is the caller's buffer size: the result holds at most size - 1 bytes.
// An absent item reads as the empty text.
[[nodiscard]] bool NoticeGetText(NoteHandle note, std::string_view item, std::string& text,
                                 uint16_t size);
[[nodiscard]] bool NoticeGetTextEntry(NoteHandle note, std::string_view item, uint16_t index,
                                      std::string& text, uint16_t size);
// size at most 256. False when the name cannot be abbreviated.
[[nodiscard]] bool NoticeGetName(NoteHandle note, std::string_view item, std::string& name,
                                 uint16_t size);
[[nodiscard]] bool NoticeGetNameEntry(NoteHandle note, std::string_view item, uint16_t index,
                                      std::string& name, uint16_t size);
// Always true; the number truncated toward zero, 0 when the item cannot be read.
bool NoticeGetNumber(NoteHandle note, std::string_view item, int32_t& number);
// False when the time item cannot be read (parts untouched then).
[[nodiscard]] bool NoticeGetTime(NoteHandle note, std::string_view item, DateTimeParts& parts);

[[nodiscard]] bool NoticeSetText(NoteHandle note, std::string_view item, std::string_view text);
[[nodiscard]] bool NoticeSetName(NoteHandle note, std::string_view item, std::string_view name);
[[nodiscard]] bool NoticeAppendName(NoteHandle note, std::string_view item, std::string_view name,
                                    uint16_t flags);
[[nodiscard]] bool NoticeSetNumber(NoteHandle note, std::string_view item, uint32_t number);
[[nodiscard]] bool NoticeSetTime(NoteHandle note, std::string_view item,
                                 const DateTimeParts& parts);

// A DateTimeParts of server local time as a platform timestamp (no markers handled).
[[nodiscard]] bool TimestampFromLocalParts(const DateTimeParts& parts, platform::Timestamp& time);
// A platform timestamp as DateTimeParts of server local time, last byte 0; a field that the
// platform leaves at -1 (a date without a time of day) arrives as 255. False when it cannot be
// split (parts untouched then).
[[nodiscard]] bool SplitToLocalParts(const platform::Timestamp& time, DateTimeParts& parts);

}  // namespace kvt

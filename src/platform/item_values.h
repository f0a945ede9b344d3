#pragma once

// The byte layouts of item values (the bytes after the 2-byte data type), both ways. Decoders
// check every length against the bytes they are given and give nothing for a malformed value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/timestamp.h"
#include "platform/velto_api.h"

namespace platform {

using Bytes = std::vector<std::byte>;

// Little-endian fields; the caller has checked that offset + width fits.
uint16_t LoadU16(std::span<const std::byte> bytes, std::size_t offset);
uint32_t LoadU32(std::span<const std::byte> bytes, std::size_t offset);
void StoreU16(std::span<std::byte> bytes, std::size_t offset, uint16_t value);
void StoreU32(std::span<std::byte> bytes, std::size_t offset, uint32_t value);
std::span<const std::byte> AsBytes(std::string_view text);
std::string_view AsText(std::span<const std::byte> bytes);

// A whole value with its data type in front, and the parts of one.
Bytes WithDataType(uint16_t dataType, std::span<const std::byte> value);
struct TypedValue {
  uint16_t dataType = 0;
  std::span<const std::byte> value;
};
std::optional<TypedValue> SplitDataType(std::span<const std::byte> whole);

// kTypeTextList and the text lists of memory blocks: 16-bit count, count 16-bit lengths,
// then the texts. None when there are more than 65535 texts or a text is longer than 65535.
std::optional<Bytes> EncodeTextList(std::span<const std::string> texts);
std::optional<std::vector<std::string_view>> DecodeTextList(std::span<const std::byte> value);

Bytes EncodeNumber(double number);
std::optional<double> DecodeNumber(std::span<const std::byte> value);
Bytes EncodeTime(const Timestamp& time);
std::optional<Timestamp> DecodeTime(std::span<const std::byte> value);

// kTypeTimeList: 16-bit count of timestamps, 16-bit count of pairs, the timestamps, the pairs.
struct TimeList {
  std::vector<Timestamp> times;
  std::vector<std::array<Timestamp, 2>> ranges;
  friend bool operator==(const TimeList&, const TimeList&) = default;
};
std::optional<Bytes> EncodeTimeList(const TimeList& list);
std::optional<TimeList> DecodeTimeList(std::span<const std::byte> value);

// kTypeNoteRefList: 16-bit count, then the 16-byte universal ids.
std::optional<Bytes> EncodeNoteRefs(std::span<const UniversalId> ids);
std::optional<std::vector<UniversalId>> DecodeNoteRefs(std::span<const std::byte> value);

// kTypeFile: the attached file's object, size and name (layout in velto_api.h).
struct FileValue {
  uint32_t objectId = 0;
  uint32_t size = 0;
  std::string name;
};
std::optional<Bytes> EncodeFile(const FileValue& file);
std::optional<FileValue> DecodeFile(std::span<const std::byte> value);

// Whether a value is well formed for its data type; values of other data types always are.
bool IsWellFormedValue(uint16_t dataType, std::span<const std::byte> value);

// A universal id as 32 upper-case hexadecimal digits: words 1, 0, 3, 2, eight digits each.
std::string UniversalIdText(const UniversalId& id);
// The value of a hexadecimal digit, either case; -1 for any other character.
int HexDigitValue(char c);
// Exactly 32 hexadecimal digits, either case; none otherwise.
std::optional<UniversalId> ParseUniversalIdText(std::string_view text);

}  // namespace platform

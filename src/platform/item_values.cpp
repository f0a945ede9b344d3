/*
 * Converts item values to and from fixed little-endian byte layouts, built on the 16- and 32-bit
 * loads and stores defined first. Each encoder refuses a count or length that would not fit its
 * 16-bit field, and each decoder checks its sizes before it reads, returning none when they
 * disagree. IsWellFormedValue chooses the decoder by data type, so its verdict is exactly whether
 * that decoder accepts the bytes. Universal ids are also turned into 32 hexadecimal digits and
 * back, and the two functions use the same word order so that they undo each other.
 */
#include "platform/item_values.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace platform {
namespace {

// A timestamp is its low and high 32-bit words, 4 bytes each.
constexpr std::size_t kTimestampSize = 8;
constexpr std::size_t kUniversalIdSize = 16;
// 65535, the largest value a 16-bit count or length field can hold.
constexpr std::size_t kMaxCount = std::numeric_limits<uint16_t>::max();

// The low word comes first, so the 8 bytes are the same order DecodeTime reads back.
void StoreTimestamp(std::span<std::byte> bytes, std::size_t offset, const Timestamp& time) {
  StoreU32(bytes, offset, time.low);
  StoreU32(bytes, offset + 4, time.high);
}

Timestamp LoadTimestamp(std::span<const std::byte> bytes, std::size_t offset) {
  return Timestamp{LoadU32(bytes, offset), LoadU32(bytes, offset + 4)};
}

}  // namespace

// The first byte is the low one: bytes 0x34 0x12 give 0x1234. Nothing here checks the offset.
uint16_t LoadU16(std::span<const std::byte> bytes, std::size_t offset) {
  return static_cast<uint16_t>(std::to_integer<uint16_t>(bytes[offset]) |
                               std::to_integer<uint16_t>(bytes[offset + 1]) << 8);
}

// Built from two 16-bit loads, the lower half first, so bytes 78 56 34 12 give 0x12345678.
uint32_t LoadU32(std::span<const std::byte> bytes, std::size_t offset) {
  return static_cast<uint32_t>(LoadU16(bytes, offset)) |
         static_cast<uint32_t>(LoadU16(bytes, offset + 2)) << 16;
}

void StoreU16(std::span<std::byte> bytes, std::size_t offset, uint16_t value) {
  bytes[offset] = static_cast<std::byte>(value & 0xFF);
  bytes[offset + 1] = static_cast<std::byte>(value >> 8);
}

void StoreU32(std::span<std::byte> bytes, std::size_t offset, uint32_t value) {
  StoreU16(bytes, offset, static_cast<uint16_t>(value & 0xFFFF));
  StoreU16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

std::span<const std::byte> AsBytes(std::string_view text) {
  return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

std::string_view AsText(std::span<const std::byte> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// For data type 0x0300 and the one-byte value AA the result is 00 03 AA. The copy is skipped for
// an empty value, whose data pointer may be null.
Bytes WithDataType(uint16_t dataType, std::span<const std::byte> value) {
  Bytes whole(2 + value.size());
  StoreU16(whole, 0, dataType);
  if (!value.empty()) std::memcpy(whole.data() + 2, value.data(), value.size());
  return whole;
}

// The value part is a view into whole, not a copy, so whole must outlive it.
std::optional<TypedValue> SplitDataType(std::span<const std::byte> whole) {
  if (whole.size() < 2) return std::nullopt;
  return TypedValue{LoadU16(whole, 0), whole.subspan(2)};
}

// The total size is worked out before anything is written. For {"ab", "c"} it is 2 + 2*2 + 3 = 9
// bytes: 02 00, 02 00, 01 00, then "abc".
std::optional<Bytes> EncodeTextList(std::span<const std::string> texts) {
  if (texts.size() > kMaxCount) return std::nullopt;
  std::size_t total = 2 + 2 * texts.size();
  for (const auto& text : texts) {
    if (text.size() > kMaxCount) return std::nullopt;
    total += text.size();
  }
  Bytes value(total);
  StoreU16(value, 0, static_cast<uint16_t>(texts.size()));
  std::size_t offset = 2 + 2 * texts.size();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    StoreU16(value, 2 + 2 * i, static_cast<uint16_t>(texts[i].size()));
    if (!texts[i].empty()) std::memcpy(value.data() + offset, texts[i].data(), texts[i].size());
    offset += texts[i].size();
  }
  return value;
}

// The texts are views into value. Bytes left over after the last text are not refused.
std::optional<std::vector<std::string_view>> DecodeTextList(std::span<const std::byte> value) {
  if (value.size() < 2) return std::nullopt;
  const std::size_t count = LoadU16(value, 0);
  // The lengths table ends at 2 + 2*count, at most 131072, so this cannot overflow.
  std::size_t offset = 2 + 2 * count;
  if (offset > value.size()) return std::nullopt;
  std::vector<std::string_view> texts;
  texts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t length = LoadU16(value, 2 + 2 * i);
    // Compared with the bytes remaining rather than offset + length; offset never exceeds the size
    // here, so the subtraction cannot wrap.
    if (length > value.size() - offset) return std::nullopt;
    texts.push_back(AsText(value.subspan(offset, length)));
    offset += length;
  }
  return texts;
}

// Stores the double's bit pattern as two 32-bit words, low word first, so the 8 bytes do not
// follow the host's byte order.
Bytes EncodeNumber(double number) {
  uint64_t bits = 0;
  std::memcpy(&bits, &number, sizeof bits);
  Bytes value(8);
  StoreU32(value, 0, static_cast<uint32_t>(bits));
  StoreU32(value, 4, static_cast<uint32_t>(bits >> 32));
  return value;
}

// Only a value of exactly 8 bytes is a number.
std::optional<double> DecodeNumber(std::span<const std::byte> value) {
  if (value.size() != 8) return std::nullopt;
  const uint64_t bits = LoadU32(value, 0) | static_cast<uint64_t>(LoadU32(value, 4)) << 32;
  double number = 0;
  std::memcpy(&number, &bits, sizeof number);
  return number;
}

Bytes EncodeTime(const Timestamp& time) {
  Bytes value(kTimestampSize);
  StoreTimestamp(value, 0, time);
  return value;
}

std::optional<Timestamp> DecodeTime(std::span<const std::byte> value) {
  if (value.size() != kTimestampSize) return std::nullopt;
  return LoadTimestamp(value, 0);
}

// One time and one range take 4 + 8 * (1 + 2) = 28 bytes: the two counts, then the lone times,
// then each pair start before end.
std::optional<Bytes> EncodeTimeList(const TimeList& list) {
  if (list.times.size() > kMaxCount || list.ranges.size() > kMaxCount) return std::nullopt;
  Bytes value(4 + kTimestampSize * (list.times.size() + 2 * list.ranges.size()));
  StoreU16(value, 0, static_cast<uint16_t>(list.times.size()));
  StoreU16(value, 2, static_cast<uint16_t>(list.ranges.size()));
  std::size_t offset = 4;
  for (const auto& time : list.times) {
    StoreTimestamp(value, offset, time);
    offset += kTimestampSize;
  }
  for (const auto& range : list.ranges) {
    for (const auto& time : range) {
      StoreTimestamp(value, offset, time);
      offset += kTimestampSize;
    }
  }
  return value;
}

// The size must match the two counts exactly; neither a short value nor trailing bytes is
// accepted.
std::optional<TimeList> DecodeTimeList(std::span<const std::byte> value) {
  if (value.size() < 4) return std::nullopt;
  const std::size_t times = LoadU16(value, 0);
  const std::size_t ranges = LoadU16(value, 2);
  if (value.size() != 4 + kTimestampSize * (times + 2 * ranges)) return std::nullopt;
  TimeList list;
  list.times.reserve(times);
  list.ranges.reserve(ranges);
  std::size_t offset = 4;
  for (std::size_t i = 0; i < times; ++i, offset += kTimestampSize) {
    list.times.push_back(LoadTimestamp(value, offset));
  }
  for (std::size_t i = 0; i < ranges; ++i, offset += 2 * kTimestampSize) {
    list.ranges.push_back({LoadTimestamp(value, offset),
                           LoadTimestamp(value, offset + kTimestampSize)});
  }
  return list;
}

// Each id takes 16 bytes, words 0 to 3 in order, 4 bytes each.
std::optional<Bytes> EncodeNoteRefs(std::span<const UniversalId> ids) {
  if (ids.size() > kMaxCount) return std::nullopt;
  Bytes value(2 + kUniversalIdSize * ids.size());
  StoreU16(value, 0, static_cast<uint16_t>(ids.size()));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    for (std::size_t w = 0; w < 4; ++w) {
      StoreU32(value, 2 + kUniversalIdSize * i + 4 * w, ids[i].words[w]);
    }
  }
  return value;
}

std::optional<std::vector<UniversalId>> DecodeNoteRefs(std::span<const std::byte> value) {
  if (value.size() < 2) return std::nullopt;
  const std::size_t count = LoadU16(value, 0);
  if (value.size() != 2 + kUniversalIdSize * count) return std::nullopt;
  std::vector<UniversalId> ids(count);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t w = 0; w < 4; ++w) {
      ids[i].words[w] = LoadU32(value, 2 + kUniversalIdSize * i + 4 * w);
    }
  }
  return ids;
}

// The name has no terminator; its length is held in the field at kFileNameLengthOffset.
std::optional<Bytes> EncodeFile(const FileValue& file) {
  if (file.name.size() > kMaxCount) return std::nullopt;
  Bytes value(kFileNameOffset + file.name.size());
  StoreU32(value, kFileObjectIdOffset, file.objectId);
  StoreU16(value, kFileNameLengthOffset, static_cast<uint16_t>(file.name.size()));
  StoreU32(value, kFileSizeOffset, file.size);
  if (!file.name.empty()) {
    std::memcpy(value.data() + kFileNameOffset, file.name.data(), file.name.size());
  }
  return value;
}

// The value must end exactly where the name ends.
std::optional<FileValue> DecodeFile(std::span<const std::byte> value) {
  if (value.size() < kFileNameOffset) return std::nullopt;
  const std::size_t nameLength = LoadU16(value, kFileNameLengthOffset);
  if (value.size() != kFileNameOffset + nameLength) return std::nullopt;
  return FileValue{LoadU32(value, kFileObjectIdOffset), LoadU32(value, kFileSizeOffset),
                   std::string(AsText(value.subspan(kFileNameOffset, nameLength)))};
}

// Data types without a case here are not checked and always pass.
bool IsWellFormedValue(uint16_t dataType, std::span<const std::byte> value) {
  switch (dataType) {
    case kTypeFile:
      return DecodeFile(value).has_value();
    case kTypeNoteRefList:
      return DecodeNoteRefs(value).has_value();
    case kTypeNumber:
      return DecodeNumber(value).has_value();
    case kTypeTime:
      return DecodeTime(value).has_value();
    case kTypeTimeList:
      return DecodeTimeList(value).has_value();
    case kTypeTextList:
      return DecodeTextList(value).has_value();
    default:
      return true;
  }
}

// The buffer has room for 32 digits and the terminator. Words {1, 2, 3, 4} give
// "00000002000000010000000400000003".
std::string UniversalIdText(const UniversalId& id) {
  char text[33];
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X", id.words[1], id.words[0], id.words[3],
                id.words[2]);
  return text;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Each run of 8 digits fills one group, most significant digit first, and the groups go back into
// words 1, 0, 3, 2, the order UniversalIdText writes them.
std::optional<UniversalId> ParseUniversalIdText(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  uint32_t groups[4] = {};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int digit = HexDigitValue(text[i]);
    if (digit < 0) return std::nullopt;
    groups[i / 8] = groups[i / 8] << 4 | static_cast<uint32_t>(digit);
  }
  UniversalId id;
  id.words[1] = groups[0];
  id.words[0] = groups[1];
  id.words[3] = groups[2];
  id.words[2] = groups[3];
  return id;
}

}  // namespace platform

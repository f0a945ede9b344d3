/*
 * Serializes the raw byte values of time-list and note-reference items through a small writer that
 * appends each integer low byte first, so the bytes come out the same on any machine; each builder
 * reserves the buffer's size up front and takes the vector when done.
 */
#include "notice_out/item_values.h"

#include <cstdint>

namespace kvt {
namespace {

// Values are stored little-endian, whatever the machine.
class LittleEndianWriter {
 public:
  explicit LittleEndianWriter(std::size_t capacity) { bytes_.reserve(capacity); }
  void Put16(uint16_t value) { PutBytes(value, 2); }
  void Put32(uint32_t value) { PutBytes(value, 4); }
  void PutTimestamp(const platform::Timestamp& time) {
    Put32(time.low);
    Put32(time.high);
  }
  std::vector<std::byte> Take() { return std::move(bytes_); }

 private:
  // Shifts out one byte per step, lowest first: Put16(0x1234) pushes 0x34 then 0x12.
  void PutBytes(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes_.push_back(static_cast<std::byte>(value >> (8 * i)));
  }
  std::vector<std::byte> bytes_;
};

}  // namespace

std::vector<std::byte> TimeListValue(std::span<const platform::Timestamp> singles,
                                     std::span<const TimePair> pairs) {
  // Four header bytes, eight per timestamp and sixteen per pair: two singles and one pair reserve
  // 36 bytes.
  LittleEndianWriter out(4 + 8 * singles.size() + 16 * pairs.size());
  out.Put16(static_cast<uint16_t>(singles.size()));
  out.Put16(static_cast<uint16_t>(pairs.size()));
  for (const platform::Timestamp& time : singles) out.PutTimestamp(time);
  for (const auto& [first, second] : pairs) {
    out.PutTimestamp(first);
    out.PutTimestamp(second);
  }
  return out.Take();
}

std::vector<std::byte> NoteReferenceValue(const IdentifierWords& identifier) {
  LittleEndianWriter out(18);
  out.Put16(1);
  for (uint32_t word : identifier) out.Put32(word);
  return out.Take();
}

}  // namespace kvt

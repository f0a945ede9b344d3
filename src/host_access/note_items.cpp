/*
 * Reads and writes note items in the module's native character set. Texts are read in platform
 * characters and translated, names are abbreviated on the way out and canonicalised on the way in.
 * Numbers move between doubles and 32-bit integers, and times between timestamps and local parts
 * using the platform's current zone and daylight setting. Every operation that may allocate runs
 * inside WithoutAllocationFailure, so a std::bad_alloc turns into a false return.
 */
#include "host_access/note_items.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>

#include "host_access/native_text.h"

namespace kvt {
namespace {

// Names are bounded to 255 bytes and their terminator in either character set.
constexpr uint16_t kNameBufferSize = 256;

// A failed allocation of a work buffer is a failed operation, never an exception.
template <typename Operation>
bool WithoutAllocationFailure(Operation&& operation) {
  try {
    // The operation must return bool; its result is passed through unchanged.
    return operation();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Translates the item's text into target within size. A text that comes out empty although there
// was room for a character has failed: it holds a character that the target cannot hold.
bool Translate(uint16_t mode, std::string_view item, std::string_view source, std::string& target,
               uint16_t size) {
  const uint16_t length = platform::TranslateText(mode, source, target, size);
  constexpr uint16_t kRoomForAnyCharacter = 4;
  // Success is accepted for an empty source, a source starting with NUL, a non-empty result, or a
  // target under 4 bytes, where even one character may legitimately not fit.
  if (source.empty() || source.front() == '\0' || length > 0 || size < kRoomForAnyCharacter) {
    return true;
  }
  LogUntranslatable(mode, item);
  return false;
}

// A native name in canonical platform form; none when it is longer than 255 bytes once
// translated, or cannot be canonicalised. A name is never cut: a cut name names someone else.
bool CanonicalPlatformName(std::string_view item, std::string_view name, std::string& canonical) {
  const std::optional<std::string> translated = ToPlatformText(name, item);
  // A translated name of 256 bytes or more is refused rather than shortened.
  if (!translated || translated->size() >= kNameBufferSize) return false;
  return platform::CanonicalizeName(*translated, canonical, kNameBufferSize) == platform::kOk;
}

bool AbbreviatedNativeName(std::string_view item, const std::string& raw, std::string& name,
                           uint16_t size) {
  std::string abbreviated;
  // The name is abbreviated in the platform's character set into a 256-byte buffer, then
  // translated into the caller's size.
  if (platform::AbbreviateName(raw, abbreviated, kNameBufferSize) != platform::kOk) return false;
  return Translate(platform::kPlatformToNative, item, abbreviated, name, size);
}

}  // namespace

bool NoticeGetText(NoteHandle note, std::string_view item, std::string& text, uint16_t size) {
  return WithoutAllocationFailure([&] {
    // The read is bounded by size, and the translation is bounded by the same size.
    const std::string raw = platform::ReadTextItem(note, item, size);
    return Translate(platform::kPlatformToNative, item, raw, text, size);
  });
}

bool NoticeGetTextEntry(NoteHandle note, std::string_view item, uint16_t index, std::string& text,
                        uint16_t size) {
  return WithoutAllocationFailure([&] {
    const std::string raw = platform::ReadTextEntry(note, item, index, size);
    return Translate(platform::kPlatformToNative, item, raw, text, size);
  });
}

bool NoticeGetName(NoteHandle note, std::string_view item, std::string& name, uint16_t size) {
  // The size is capped at 256 for both the read and the translation, so that names stay within the
  // name buffer.
  size = std::min(size, kNameBufferSize);
  return WithoutAllocationFailure([&] {
    return AbbreviatedNativeName(item, platform::ReadTextItem(note, item, size), name, size);
  });
}

bool NoticeGetNameEntry(NoteHandle note, std::string_view item, uint16_t index, std::string& name,
                        uint16_t size) {
  size = std::min(size, kNameBufferSize);
  return WithoutAllocationFailure([&] {
    return AbbreviatedNativeName(item, platform::ReadTextEntry(note, item, index, size), name,
                                 size);
  });
}

bool NoticeGetNumber(NoteHandle note, std::string_view item, int32_t& number) {
  double value = 0;
  number = 0;
  // A missing or unreadable number, or a NaN, gives 0 and still reports success.
  if (!platform::ReadNumberItem(note, item, value) || std::isnan(value)) return true;
  // Truncated toward zero; a number beyond the 32-bit range is held at its end.
  value = std::trunc(value);
  // For example, 3e9 becomes 2147483647 and -2.7 becomes -2.
  value = std::clamp(value, static_cast<double>(std::numeric_limits<int32_t>::min()),
                     static_cast<double>(std::numeric_limits<int32_t>::max()));
  // After clamping, the value is within int32_t, so the cast is exact.
  number = static_cast<int32_t>(value);
  return true;
}

bool NoticeGetTime(NoteHandle note, std::string_view item, DateTimeParts& parts) {
  platform::Timestamp time;
  // Both steps must succeed. A date without a time of day leaves 255 in the fields it lacks.
  return platform::ReadTimeItem(note, item, time) && SplitToLocalParts(time, parts);
}

bool NoticeSetText(NoteHandle note, std::string_view item, std::string_view text) {
  return WithoutAllocationFailure([&] {
    // ToPlatformText has already logged the item when the translation fails.
    const std::optional<std::string> translated = ToPlatformText(text, item);
    return translated && platform::WriteTextItem(note, item, *translated) == platform::kOk;
  });
}

bool NoticeSetName(NoteHandle note, std::string_view item, std::string_view name) {
  return WithoutAllocationFailure([&] {
    std::string canonical;
    // Written in canonical platform form. A name too long once translated is refused, never cut.
    return CanonicalPlatformName(item, name, canonical) &&
           platform::WriteTextItem(note, item, canonical) == platform::kOk;
  });
}

bool NoticeAppendName(NoteHandle note, std::string_view item, std::string_view name,
                      uint16_t flags) {
  return WithoutAllocationFailure([&] {
    std::string canonical;
    // The flags go to AppendTextEntry unchanged.
    return CanonicalPlatformName(item, name, canonical) &&
           platform::AppendTextEntry(note, item, canonical, flags) == platform::kOk;
  });
}

bool NoticeSetNumber(NoteHandle note, std::string_view item, uint32_t number) {
  // Every uint32_t value is exact as a double.
  return platform::WriteNumberItem(note, item, static_cast<double>(number)) == platform::kOk;
}

bool NoticeSetTime(NoteHandle note, std::string_view item, const DateTimeParts& parts) {
  return WithoutAllocationFailure([&] {
    platform::Timestamp time;
    return TimestampFromLocalParts(parts, time) &&
           platform::WriteTimeItem(note, item, time) == platform::kOk;
  });
}

bool TimestampFromLocalParts(const DateTimeParts& parts, platform::Timestamp& time) {
  return WithoutAllocationFailure([&] {
    platform::PlatformTimeRecord record;
    platform::CopyDateAndTimeOfDay(parts, record);
    // The parts are read as local time in whatever zone and daylight setting the platform reports
    // at the time of the call.
    platform::CurrentTimeZone(record.zone, record.daylight);
    if (platform::JoinTimestamp(record) != platform::kOk) return false;
    // time is only written once JoinTimestamp has succeeded.
    time = record.timestamp;
    return true;
  });
}

bool SplitToLocalParts(const platform::Timestamp& time, DateTimeParts& parts) {
  return WithoutAllocationFailure([&] {
    platform::PlatformTimeRecord record;
    record.timestamp = time;
    platform::CurrentTimeZone(record.zone, record.daylight);
    if (platform::SplitTimestamp(record) != platform::kOk) return false;
    // The low bits of each field: -1 becomes 255.
    parts.year = static_cast<uint16_t>(record.year);
    parts.month = static_cast<uint8_t>(record.month);
    parts.day = static_cast<uint8_t>(record.day);
    parts.hour = static_cast<uint8_t>(record.hour);
    parts.minute = static_cast<uint8_t>(record.minute);
    parts.second = static_cast<uint8_t>(record.second);
    // The last byte is always set to 0.
    parts.last = 0;
    return true;
  });
}

}  // namespace kvt

/*
 * Converts KVT texts between their code page and UTF-8, writes and reads the percent forms, maps
 * line ends, checks which texts libical would alter, and builds and parses the "kvt-" UID. The
 * three encoders share Encode and differ only in the predicate of bytes kept; PercentDecode
 * reverses any of them. UidOfUniqueId chains Stamp, NativeToUtf8 and UriEncode, and UniqueIdOfUid
 * undoes them in reverse with ParseStamp, PercentDecode and Utf8ToNative, so a change to one side
 * needs the matching change on the other.
 */
#include "ical_bridge/ical_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "platform/charset_library.h"
#include "platform/support_library.h"

namespace kvt::ical {
namespace {

constexpr uint32_t kUtf8 = 65001;
constexpr std::string_view kUidPrefix = "kvt-";
constexpr std::size_t kStampSize = 15;  // YYYYMMDDTHHMMSS

bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}
bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Keeps each byte the predicate accepts and writes any other as '%' and two upper-case hex digits,
// high nibble first: ';' (0x3B) becomes "%3B".
std::string Encode(std::string_view text, bool (*keep)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (keep(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Only field widths are checked, not the calendar, so month 13 still stamps. For example,
// 2024-03-05 09:07:00 gives "20240305T090700", 15 characters, well inside the buffer.
std::optional<std::string> Stamp(const DateTimeParts& parts) {
  if (parts.year > 9999 || parts.month > 99 || parts.day > 99 || parts.hour > 99 ||
      parts.minute > 99 || parts.second > 99 || parts.last != 0) {
    return std::nullopt;
  }
  std::array<char, 32> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%04u%02u%02uT%02u%02u%02u", parts.year, parts.month,
                parts.day, parts.hour, parts.minute, parts.second);
  return std::string(buffer.data());
}

// Needs exactly 15 characters with 'T' at index 8. Each field must be wholly digits, since a sign
// or a short number leaves the end short of the field. Ranges are not checked, matching what Stamp
// accepts.
std::optional<DateTimeParts> ParseStamp(std::string_view text) {
  if (text.size() != kStampSize || text[8] != 'T') return std::nullopt;
  auto number = [&](std::size_t at, std::size_t size) -> std::optional<unsigned> {
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data() + at, text.data() + at + size, value);
    if (error != std::errc() || end != text.data() + at + size) return std::nullopt;
    return value;
  };
  auto year = number(0, 4), month = number(4, 2), day = number(6, 2), hour = number(9, 2),
       minute = number(11, 2), second = number(13, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  DateTimeParts parts;
  parts.year = static_cast<uint16_t>(*year);
  parts.month = static_cast<uint8_t>(*month);
  parts.day = static_cast<uint8_t>(*day);
  parts.hour = static_cast<uint8_t>(*hour);
  parts.minute = static_cast<uint8_t>(*minute);
  parts.second = static_cast<uint8_t>(*second);
  return parts;
}

// Code page 0 stands for the native one everywhere in this file.
uint32_t OrNative(uint32_t codePage) {
  return codePage != 0 ? codePage : platform::NativeCodePage();
}

}  // namespace

// Both sides are resolved before comparing, so (0, native) returns a copy without calling the
// converter.
std::optional<std::string> Recode(std::string_view text, uint32_t to, uint32_t from) {
  to = OrNative(to);
  from = OrNative(from);
  if (to == from) return std::string(text);
  std::string out;
  if (platform::ConvertCodePage(to, from, out, text) != platform::kCharsetOk) return std::nullopt;
  return out;
}

std::optional<std::string> NativeToUtf8(std::string_view native, uint32_t codePage) {
  std::string utf8;
  if (platform::ConvertCodePage(kUtf8, OrNative(codePage), utf8, native) !=
      platform::kCharsetOk) {
    return std::nullopt;
  }
  return utf8;
}

std::optional<std::string> Utf8ToNative(std::string_view utf8, uint32_t codePage) {
  std::string native;
  if (platform::ConvertCodePage(OrNative(codePage), kUtf8, native, utf8) !=
      platform::kCharsetOk) {
    return std::nullopt;
  }
  return native;
}

std::string PercentEncode(std::string_view text) {
  std::string out = Encode(text, [](unsigned char c) {
    return !IsControl(c) &&
           std::string_view("%\\;,:\"^").find(static_cast<char>(c)) == std::string_view::npos;
  });
  // libical trims a value's outer blanks: a blank at either end is written as %20.
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "%20");
  if (!out.empty() && out.back() == ' ') out.replace(out.size() - 1, 1, "%20");
  return out;
}

// Unlike PercentEncode, bytes from 0x80 and every space are encoded too, so the result is
// printable ASCII only.
std::string BytesEncode(std::string_view text) {
  return Encode(text, [](unsigned char c) {
    return c < 0x80 && !IsControl(c) && c != ' ' &&
           std::string_view("%\\;,:\"^").find(static_cast<char>(c)) == std::string_view::npos;
  });
}

// Everything outside the unreserved set and '/' is encoded, including bytes of multibyte UTF-8;
// "Ann Lee" gives "Ann%20Lee".
std::string UriEncode(std::string_view text) {
  return Encode(text, [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~/").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// Hex digits of either case are read; "a%3bb" gives "a;b".
std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    unsigned value = 0;
    // Two characters must follow the '%'; "%4" at the end, or "%" alone, fails.
    if (i + 2 >= text.size()) return std::nullopt;
    auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    if (error != std::errc() || end != text.data() + i + 3) return std::nullopt;
    // A KVT text ends at its first NUL: a value holding one would be cut short when read back.
    if (value == 0) return std::nullopt;
    out.push_back(static_cast<char>(value));
    i += 2;
  }
  return out;
}

// A lone CR is kept; only the CR of a CR LF pair is dropped.
std::string ToIcalLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// Every CR is dropped and a CR is put before each LF, so a lone CR is lost. This is why
// SurvivesIcalText refuses it.
std::string ToKvtLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// An outer blank fails because libical trims it. Inside the text, tab and CR LF pass, and any
// other control byte fails.
bool SurvivesIcalText(std::string_view text) {
  if (!text.empty() && (IsBlank(text.front()) || IsBlank(text.back()))) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (IsControl(c) && c != '\t') return false;
  }
  return true;
}

bool HoldsControlByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return IsControl(c); });
}

bool SurvivesIcalParameter(std::string_view text) {
  if (!text.empty() && (IsBlank(text.front()) || IsBlank(text.back()))) return false;
  return !HoldsControlByte(text) && text.find('^') == std::string_view::npos;
}

std::optional<std::string> UidOfUniqueId(const EventUniqueId& id, uint32_t codePage) {
  auto created = Stamp(id.created);
  auto firstStart = Stamp(id.firstStart);
  auto chair = NativeToUtf8(id.chair, codePage);
  if (!created || !firstStart || !chair) return std::nullopt;
  // Gives, for example, "kvt-20240305T090700-20240310T140000-" followed by the encoded name. The
  // name part may be empty.
  return std::string(kUidPrefix) + *created + "-" + *firstStart + "-" + UriEncode(*chair);
}

std::optional<EventUniqueId> UniqueIdOfUid(std::string_view uid, uint32_t codePage) {
  if (!uid.starts_with(kUidPrefix)) return std::nullopt;
  uid.remove_prefix(kUidPrefix.size());
  // The text after the prefix needs at least 32 characters: two 15-character stamps, with '-' at
  // index 15 and index 31.
  if (uid.size() < 2 * kStampSize + 2 || uid[kStampSize] != '-' || uid[2 * kStampSize + 1] != '-') {
    return std::nullopt;
  }
  auto created = ParseStamp(uid.substr(0, kStampSize));
  auto firstStart = ParseStamp(uid.substr(kStampSize + 1, kStampSize));
  // The chair is everything after index 32, with no further '-' checks, since UriEncode keeps '-'
  // in names.
  auto chair = PercentDecode(uid.substr(2 * kStampSize + 2));
  if (!created || !firstStart || !chair) return std::nullopt;
  auto native = Utf8ToNative(*chair, codePage);
  if (!native) return std::nullopt;
  return EventUniqueId{ValueText(*native), *created, *firstStart};
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// Compares in place, without building upper-case copies. Non-ASCII bytes must be equal exactly.
bool NamesMatch(std::string_view name, std::string_view wanted) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (name.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (lower(name[i]) != lower(wanted[i])) return false;
  }
  return true;
}

}  // namespace kvt::ical

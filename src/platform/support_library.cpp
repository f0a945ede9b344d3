#include "platform/support_library.h"

#include <cstdarg>
#include <cstdio>
#include <limits>

#include "platform/timestamp_math.h"

namespace platform {
namespace {

// Kept between calls: the reports not yet read, and the code page setting.
std::vector<ErrorReport>& ReportSink() {
  static std::vector<ErrorReport> sink;
  return sink;
}

// A server runs for months and nobody may read the reports: keep the first ones only.
constexpr std::size_t kMaximumReports = 1024;

uint32_t gNativeCodePage = 1252;

bool IsBlank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// atol's reading: blanks, an optional sign, then the leading digits. The magnitude saturates
// instead of overflowing, so that a huge number fails the callers' range checks rather than
// wrapping into range.
int64_t ParseDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  constexpr int64_t kCap = int64_t{1} << 40;
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value < kCap) value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

bool IsCalendarDate(const DateTimeParts& parts) {
  return IsValidCivilDate(parts.year, parts.month, parts.day) && parts.hour < 24 &&
         parts.minute < 60 && parts.second < 60;
}

// Seconds since 1970-01-01 00:00:00 of valid parts.
int64_t SecondsOf(const DateTimeParts& parts) {
  const int64_t days = DaysFromCivil(parts.year, parts.month, parts.day);
  return ((days * 24 + parts.hour) * 60 + parts.minute) * 60 + parts.second;
}

void FillMarker(DateTimeParts& parts, uint8_t marker) {
  parts = DateTimeParts{marker, marker, marker, marker, marker, marker, marker};
}

}  // namespace

void ReportError(uint16_t code, uint32_t detail) {
  try {
    if (ReportSink().size() < kMaximumReports) ReportSink().push_back(ErrorReport{code, detail});
  } catch (...) {
    // Reporting must never fail its caller; a report lost under memory exhaustion is accepted.
  }
}

std::vector<ErrorReport> ReportedErrors() {
  return ReportSink();
}

void ClearReportedErrors() {
  ReportSink().clear();
}

int FormatBounded(char* buffer, std::size_t capacity, const char* format, ...) {
  if (buffer == nullptr || capacity == 0) return 0;
  va_list args;
  va_start(args, format);
  const int wanted = std::vsnprintf(buffer, capacity, format, args);
  va_end(args);
  if (wanted < 0) {
    buffer[0] = '\0';
    return 0;
  }
  const auto room = static_cast<int>(capacity - 1);
  return wanted < room ? wanted : room;
}

int32_t ParseLong(std::string_view text) {
  const int64_t value = ParseDecimal(text);
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

uint32_t ParseUnsignedLong(std::string_view text) {
  const int64_t value = ParseDecimal(text);
  // As strtoul: a negative number is taken modulo 2^32; a too large one saturates.
  constexpr int64_t kLargest = std::numeric_limits<uint32_t>::max();
  if (value > kLargest || value < -kLargest) return kLargest;
  return static_cast<uint32_t>(value);
}

uint8_t ParseByte(std::string_view text) {
  return static_cast<uint8_t>(ParseLong(text));
}

uint32_t NativeCodePage() {
  return gNativeCodePage;
}

void SetNativeCodePage(uint32_t codePage) {
  gNativeCodePage = codePage;
}

void PrepareConvertOptions(ConvertOptions& options, std::size_t size) {
  options = ConvertOptions{};
  // The record says which conversion it was prepared for: its own size in the first byte.
  options.bytes[0] = static_cast<uint8_t>(size);
}

uint32_t ConvertContext() {
  return 0;
}

int AddToDateTimeParts(DateTimeParts& parts, int32_t minutes) {
  if (!IsCalendarDate(parts)) return 0;
  const int64_t seconds = SecondsOf(parts) + int64_t{minutes} * 60;
  const int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  const int64_t secondOfDay = seconds - days * 86400;
  int year = 0, month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  if (year < kFirstYear || year > kLastYear) return 0;
  parts.year = static_cast<uint16_t>(year);
  parts.month = static_cast<uint8_t>(month);
  parts.day = static_cast<uint8_t>(day);
  parts.hour = static_cast<uint8_t>(secondOfDay / 3600);
  parts.minute = static_cast<uint8_t>(secondOfDay / 60 % 60);
  parts.second = static_cast<uint8_t>(secondOfDay % 60);
  return 1;
}

int AdjustDateTimeParts(DateTimeParts& /*parts*/) {
  return 1;
}

int DateDifference(const DateTimeParts& start, const DateTimeParts& end, int32_t& days,
                   int32_t& hours, int32_t& minutes, int32_t& fourth) {
  if (!IsCalendarDate(start) || !IsCalendarDate(end)) return 0;
  const int64_t seconds = SecondsOf(end) - SecondsOf(start);
  const int64_t totalMinutes = seconds / 60;  // truncated toward zero: whole minutes only
  days = static_cast<int32_t>(totalMinutes / 1440);
  hours = static_cast<int32_t>(totalMinutes % 1440 / 60);
  minutes = static_cast<int32_t>(totalMinutes % 60);
  fourth = static_cast<int32_t>(seconds % 60);
  return 1;
}

void SetMaximumParts(DateTimeParts& parts) {
  FillMarker(parts, 2);
}

void SetMinimumParts(DateTimeParts& parts) {
  FillMarker(parts, 1);
}

void PresetDateTimeParts(DateTimeParts& parts) {
  SetMinimumParts(parts);
}

}  // namespace platform

// Timestamps as ISO 8601 text in the server's zone:
//   "2026-12-15T10:00:00+01:00"     a full date-time ("…:00.25+01:00" with hundredths)
//   "2026-12-15"                    a date without a time of day
//   "minimum", "maximum"            special timestamps 0 and 1
// On input the offset may be any ("Z" too); without one the time is the server's local time.

#include <cstdio>
#include <cstdlib>

#include "platform/json/note_json.h"
#include "platform/timestamp_math.h"

namespace platform::json {
namespace {

constexpr std::string_view kMinimum = "minimum";
constexpr std::string_view kMaximum = "maximum";
constexpr int64_t kSecondsPerDay = 86400;

[[noreturn]] void Refuse(const std::string& text, std::string_view why) {
  throw JsonError("\"" + text + "\" is not a time: " + std::string(why));
}

// Reads exactly width digits at text[at]; none when they are not all digits.
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t width) {
  if (at + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool Expect(std::string_view text, std::size_t at, char c) {
  return at < text.size() && text[at] == c;
}

// "+HH:MM", "+HH:MM:SS" or "Z" from at to the end, as seconds east of UTC.
std::optional<int64_t> ParseOffset(std::string_view text, std::size_t at) {
  if (text.substr(at) == "Z") return 0;
  if (!Expect(text, at, '+') && !Expect(text, at, '-')) return std::nullopt;
  const int sign = text[at] == '-' ? -1 : 1;
  const auto hours = Digits(text, at + 1, 2);
  const auto minutes = Expect(text, at + 3, ':') ? Digits(text, at + 4, 2) : std::nullopt;
  if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  int seconds = 0;
  if (text.size() != at + 6) {
    const auto s = Expect(text, at + 6, ':') ? Digits(text, at + 7, 2) : std::nullopt;
    if (!s || *s > 59 || text.size() != at + 9) return std::nullopt;
    seconds = *s;
  }
  return sign * (*hours * 3600 + *minutes * 60 + seconds);
}

}  // namespace

std::string TimestampToJson(const Timestamp& time) {
  if (time == Timestamp{0, 0}) return std::string(kMinimum);
  if (time == Timestamp{0xFFFFFFFFu, 0xFFFFFFFFu}) return std::string(kMaximum);
  char text[48];
  if (IsDateOnly(time)) {
    int year = 0, month = 0, day = 0;
    CivilFromDays(static_cast<int64_t>(time.high) - kJulianDayOf1970, year, month, day);
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
  }
  const auto utc = ToUtcTime(time);
  if (!utc) throw JsonError("not a valid timestamp");
  PlatformTimeRecord record;
  record.timestamp = time;
  if (const Status status = SplitTimestamp(record); status != kOk) {
    throw JsonError(std::string("timestamp cannot be split: ") + StatusText(status));
  }
  const int64_t local = DaysFromCivil(record.year, static_cast<unsigned>(record.month),
                                      static_cast<unsigned>(record.day)) *
                            kSecondsPerDay +
                        record.hour * 3600 + record.minute * 60 + record.second;
  const int64_t offset = local - utc->seconds;
  const int64_t magnitude = std::llabs(offset);
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", record.year,
                             record.month, record.day, record.hour, record.minute, record.second);
  if (record.hundredths != 0) {
    length += std::snprintf(text + length, sizeof text - length, ".%02d", record.hundredths);
  }
  length += std::snprintf(text + length, sizeof text - length, "%c%02d:%02d",
                          offset < 0 ? '-' : '+', static_cast<int>(magnitude / 3600),
                          static_cast<int>(magnitude / 60 % 60));
  if (magnitude % 60 != 0) {
    std::snprintf(text + length, sizeof text - length, ":%02d", static_cast<int>(magnitude % 60));
  }
  return text;
}

Timestamp TimestampFromJson(const std::string& text) {
  if (text == kMinimum) return Timestamp{0, 0};
  if (text == kMaximum) return Timestamp{0xFFFFFFFFu, 0xFFFFFFFFu};
  // Plain ints, -1 for a part that is missing (optional<int> here trips GCC's
  // maybe-uninitialized analysis at -O2).
  const auto part = [&text](bool present, std::size_t at, std::size_t count) {
    return present ? Digits(text, at, count).value_or(-1) : -1;
  };
  const int year = part(true, 0, 4);
  const int month = part(Expect(text, 4, '-'), 5, 2);
  const int day = part(Expect(text, 7, '-'), 8, 2);
  if (year < 0 || month < 0 || day < 0) Refuse(text, "expected YYYY-MM-DD");
  if (!IsValidCivilDate(year, month, day)) Refuse(text, "no such date");
  if (text.size() == 10) return *DateOnlyTimestamp(year, month, day);

  const int hour = part(Expect(text, 10, 'T'), 11, 2);
  const int minute = part(Expect(text, 13, ':'), 14, 2);
  const int second = part(Expect(text, 16, ':'), 17, 2);
  if (hour < 0 || minute < 0 || second < 0) Refuse(text, "expected YYYY-MM-DDTHH:MM:SS");
  if (hour > 23 || minute > 59 || second > 59) Refuse(text, "no such time of day");
  std::size_t at = 19;
  int hundredths = 0;
  if (Expect(text, at, '.')) {
    ++at;
    const std::size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == first) Refuse(text, "expected digits after \".\"");
    // Hundredths are the platform's resolution; finer digits are dropped.
    hundredths = (text[first] - '0') * 10 + (at > first + 1 ? text[first + 1] - '0' : 0);
  }

  if (at == text.size()) {
    PlatformTimeRecord record;  // the server's zone
    record.year = year;
    record.month = month;
    record.day = day;
    record.hour = hour;
    record.minute = minute;
    record.second = second;
    record.hundredths = hundredths;
    if (const Status status = JoinTimestamp(record); status != kOk) {
      Refuse(text, StatusText(status));
    }
    // A local time the clocks skip (the hour lost when summer time begins) is no time of the
    // zone: taken as the hour after, it would silently move the meeting.
    PlatformTimeRecord back;
    back.timestamp = record.timestamp;
    if (SplitTimestamp(back) != kOk || back.hour != hour || back.minute != minute) {
      Refuse(text, "no such time in " + ServerTimeZone() +
                       ": the clocks skip it (give the offset meant)");
    }
    return record.timestamp;
  }
  const auto offset = ParseOffset(text, at);
  if (!offset) Refuse(text, "expected an offset such as +01:00 or Z");
  const int64_t local = DaysFromCivil(year, static_cast<unsigned>(month),
                                      static_cast<unsigned>(day)) *
                            kSecondsPerDay +
                        hour * 3600 + minute * 60 + second;
  const auto time = FromUtcTime(UtcTime{local - *offset, hundredths});
  if (!time) Refuse(text, "out of range");
  return *time;
}

}  // namespace platform::json

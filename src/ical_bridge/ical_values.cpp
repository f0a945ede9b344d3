#include "ical_bridge/ical_values.h"

#include <array>
#include <chrono>

#include <libical/ical.h>

#include "ical_bridge/ical_text.h"

namespace kvt::ical {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number the digits at the front of text spell, taken off text; none without a digit or
// beyond 18 digits.
std::optional<int64_t> TakeNumber(std::string_view& text) {
  std::size_t digits = 0;
  while (digits < text.size() && IsDigit(text[digits])) ++digits;
  if (digits == 0 || digits > 18) return std::nullopt;
  int64_t number = 0;
  for (std::size_t i = 0; i < digits; ++i) number = number * 10 + (text[i] - '0');
  text.remove_prefix(digits);
  return number;
}

int Digits(std::string_view text, std::size_t at, std::size_t count) {
  int number = 0;
  for (std::size_t i = at; i < at + count; ++i) number = number * 10 + (text[i] - '0');
  return number;
}

// Why the numbers of a written time name no time of the calendar; none when they do. A second
// 60 is a leap second, which libical takes as the next minute's first.
std::optional<std::string> TimeFault(const WrittenTime& t) {
  using namespace std::chrono;
  if (t.year < 1) return "year " + std::to_string(t.year);
  if (t.month < 1 || t.month > 12) return "month " + std::to_string(t.month);
  // Months as libical counts their days, which is what its rules expand to: before 1753 every
  // fourth year is a leap year, so 29 February 1400 is a day to it.
  const int days = icaltime_days_in_month(t.month, t.year);
  if (t.day < 1 || t.day > days) {
    return "day " + std::to_string(t.day) + " of a month of " + std::to_string(days) + " days";
  }
  if (t.hour > 23) return "hour " + std::to_string(t.hour);
  if (t.minute > 59) return "minute " + std::to_string(t.minute);
  if (t.second > 60) return "second " + std::to_string(t.second);
  return std::nullopt;
}

// Seconds of a DURATION as written ("P1W", "-PT15M", "P1DT2H"), summed in 64 bits; none for
// another form (libical reports it) and for a sum beyond 2^62.
std::optional<int64_t> DurationSeconds(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || (text.front() != 'P' && text.front() != 'p')) return std::nullopt;
  text.remove_prefix(1);
  constexpr int64_t kLimit = int64_t{1} << 62;
  int64_t total = 0;
  bool inTime = false, any = false;
  while (!text.empty()) {
    if (text.front() == 'T' || text.front() == 't') {
      if (inTime) return std::nullopt;
      inTime = true;
      text.remove_prefix(1);
      continue;
    }
    auto number = TakeNumber(text);
    if (!number || text.empty()) return std::nullopt;
    int64_t unit = 0;
    switch (text.front()) {
      case 'W': case 'w': unit = inTime ? 0 : 604800; break;
      case 'D': case 'd': unit = inTime ? 0 : 86400; break;
      case 'H': case 'h': unit = inTime ? 3600 : 0; break;
      case 'M': case 'm': unit = inTime ? 60 : 0; break;
      case 'S': case 's': unit = inTime ? 1 : 0; break;
      default: break;
    }
    if (unit == 0) return std::nullopt;
    text.remove_prefix(1);
    if (*number > (kLimit - total) / unit) return kLimit;
    total += *number * unit;
    any = true;
  }
  if (!any) return std::nullopt;
  return negative ? -total : total;
}

std::optional<std::string> DurationFault(std::string_view name, std::string_view text) {
  const auto seconds = DurationSeconds(text);
  if (seconds && (*seconds > kMaxDurationSeconds || *seconds < -kMaxDurationSeconds)) {
    return UpperAscii(name) + " " + std::string(text) + " is longer than " +
           std::to_string(kMaxDurationSeconds) + " seconds (about 68 years), the most that is read";
  }
  return std::nullopt;
}

std::optional<std::string> WrittenTimeFault(std::string_view name, std::string_view text) {
  const auto time = ReadWrittenTime(text);
  if (!time) return std::nullopt;
  if (auto what = TimeFault(*time)) {
    return UpperAscii(name) + " " + std::string(text) + " is no valid " +
           (time->hasTime ? "date-time" : "date") + ": " + *what;
  }
  return std::nullopt;
}

// One value of an RDATE or EXDATE list: a date, a date-time or (RDATE) a period, of a start and
// an end or a duration. (The reader of a client's object refuses a period that ends before it
// starts; in an object to-ics wrote, a KVT list's end may stand before its start.)
std::optional<std::string> ListValueFault(std::string_view name, std::string_view value) {
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos) return WrittenTimeFault(name, value);
  const std::string_view first = value.substr(0, slash), second = value.substr(slash + 1);
  if (auto fault = WrittenTimeFault(name, first)) return fault;
  if (ReadWrittenTime(second)) return WrittenTimeFault(name, second);
  return DurationFault(name, second);
}

std::optional<Frequency> FrequencyNamed(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, Frequency>, 7> kNames{{
      {"SECONDLY", Frequency::kSecondly},
      {"MINUTELY", Frequency::kMinutely},
      {"HOURLY", Frequency::kHourly},
      {"DAILY", Frequency::kDaily},
      {"WEEKLY", Frequency::kWeekly},
      {"MONTHLY", Frequency::kMonthly},
      {"YEARLY", Frequency::kYearly},
  }};
  for (const auto& [spelled, frequency] : kNames) {
    if (NamesMatch(name, spelled)) return frequency;
  }
  return std::nullopt;
}

// A whole number from min to max as the whole value; none for anything else.
std::optional<int64_t> Whole(std::string_view text, int64_t min, int64_t max) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  auto number = TakeNumber(text);
  if (!number || !text.empty()) return std::nullopt;
  const int64_t value = negative ? -*number : *number;
  if (value < min || value > max) return std::nullopt;
  return value;
}

}  // namespace

std::optional<WrittenTime> ReadWrittenTime(std::string_view text) {
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.remove_suffix(1);
  if (text.size() != 8 && text.size() != 15) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 ? (text[i] != 'T' && text[i] != 't') : !IsDigit(text[i])) return std::nullopt;
  }
  WrittenTime time;
  time.year = Digits(text, 0, 4);
  time.month = Digits(text, 4, 2);
  time.day = Digits(text, 6, 2);
  if (text.size() == 15) {
    time.hasTime = true;
    time.hour = Digits(text, 9, 2);
    time.minute = Digits(text, 11, 2);
    time.second = Digits(text, 13, 2);
  }
  return time;
}

int64_t SecondsBetween(const WrittenTime& from, const WrittenTime& to) {
  auto seconds = [](const WrittenTime& t) {
    using namespace std::chrono;
    const sys_days date{year_month_day{year{t.year}, month{static_cast<unsigned>(t.month)},
                                       day{static_cast<unsigned>(t.day)}}};
    return duration_cast<std::chrono::seconds>(date.time_since_epoch()).count() +
           int64_t{t.hour} * 3600 + t.minute * 60 + t.second;
  };
  return seconds(to) - seconds(from);
}

std::optional<WrittenRule> ReadWrittenRule(std::string_view value, std::string& why) {
  WrittenRule rule;
  bool hasFrequency = false, hasCount = false, hasUntil = false;
  while (!value.empty()) {
    const std::size_t end = value.find(';');
    const std::string_view part = value.substr(0, end);
    value = end == std::string_view::npos ? std::string_view() : value.substr(end + 1);
    const std::size_t equals = part.find('=');
    if (equals == std::string_view::npos) continue;  // libical reports what it cannot read
    const std::string_view name = part.substr(0, equals), text = part.substr(equals + 1);
    const std::string written = "RRULE " + UpperAscii(name) + "=" + std::string(text);
    if (NamesMatch(name, "FREQ")) {
      const auto frequency = FrequencyNamed(text);
      if (!frequency) {
        why = written + " is no frequency";
        return std::nullopt;
      }
      rule.frequency = *frequency;
      hasFrequency = true;
    } else if (NamesMatch(name, "INTERVAL")) {
      // libical keeps the interval in a short.
      const auto interval = Whole(text, 1, INT16_MAX);
      if (!interval) {
        why = written + " is no interval (1 to " + std::to_string(INT16_MAX) + ")";
        return std::nullopt;
      }
      rule.interval = *interval;
    } else if (NamesMatch(name, "COUNT")) {
      if (!Whole(text, 1, INT32_MAX)) {
        why = written + " is no count (1 to " + std::to_string(INT32_MAX) + ")";
        return std::nullopt;
      }
      hasCount = true;
    } else if (NamesMatch(name, "UNTIL")) {
      if (auto fault = WrittenTimeFault("RRULE UNTIL", text)) {
        why = *fault;
        return std::nullopt;
      }
      rule.until = ReadWrittenTime(text);
      hasUntil = true;
    } else if (name.size() > 2 && NamesMatch(name.substr(0, 2), "BY") && !NamesMatch(name, "BYSETPOS")) {
      int64_t values = 1;
      for (char c : text) values += c == ',' ? 1 : 0;
      rule.perPeriod = std::min<int64_t>(rule.perPeriod * values, int64_t{1} << 40);
    }
  }
  if (!hasFrequency) {
    why = "RRULE has no FREQ";
    return std::nullopt;
  }
  rule.countAndUntil = hasCount && hasUntil;
  return rule;
}

std::optional<std::string> ValueFault(std::string_view name, std::string_view value) {
  for (std::string_view single : {"DTSTART", "DTEND", "DUE", "RECURRENCE-ID"}) {
    if (NamesMatch(name, single)) return WrittenTimeFault(name, value);
  }
  if (NamesMatch(name, "RDATE") || NamesMatch(name, "EXDATE")) {
    while (true) {
      const std::size_t comma = value.find(',');
      if (auto fault = ListValueFault(name, value.substr(0, comma))) return fault;
      if (comma == std::string_view::npos) return std::nullopt;
      value.remove_prefix(comma + 1);
    }
  }
  if (NamesMatch(name, "DURATION")) return DurationFault(name, value);
  if (NamesMatch(name, "RRULE")) {
    std::string why;
    const auto rule = ReadWrittenRule(value, why);
    if (!rule) return why;
    if (rule->countAndUntil) return "RRULE has both COUNT and UNTIL, which exclude each other";
  }
  return std::nullopt;
}

}  // namespace kvt::ical

/*
 * Converts proleptic Gregorian dates to day counts since 1970 and back, and maps the two-word
 * timestamp to UTC seconds with hundredths and back. A day word is such a count plus
 * kJulianDayOf1970, and IsValidDay holds both directions to years 1 to 9999. Dates alone never
 * pass through UTC seconds: DateOnlyTimestamp builds them and IsDateOnly recognises them.
 */
#include "platform/timestamp_math.h"

namespace platform {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// month must already be 1 to 12, which IsValidCivilDate checks before calling; 1900 is no leap
// year, 2000 is.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

// Civil-date arithmetic after H. Hinnant's public-domain algorithms.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // Years start in March so that the leap day ends them; 1970-01-01 traces as year 1969, era 4,
  // day of era 135080, and 4 × 146097 + 135080 − 719468 is 0.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t days, int& year, int& month, int& day) {
  days += 719468;
  // Shifts the count to start at 0000-03-01 and floors it into 400-year eras, undoing
  // DaysFromCivil.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, hence the added year.
  year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0));
}


bool IsValidCivilDate(int year, int month, int day) {
  return year >= kFirstYear && year <= kLastYear && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

bool IsSpecialTimestamp(const Timestamp& time) {
  return time == Timestamp{0, 0} || time == Timestamp{0xFFFFFFFFu, 0xFFFFFFFFu};
}

namespace {
bool IsValidDay(uint32_t julianDay) {
  const int64_t first = DaysFromCivil(kFirstYear, 1, 1) + kJulianDayOf1970;
  const int64_t last = DaysFromCivil(kLastYear, 12, 31) + kJulianDayOf1970;
  return julianDay >= first && julianDay <= last;
}
}  // namespace

bool IsDateOnly(const Timestamp& time) {
  return time.low == kNoTimeOfDay && IsValidDay(time.high);
}

std::optional<UtcTime> ToUtcTime(const Timestamp& time) {
  // Refuses a date alone (low word kNoTimeOfDay) and both special timestamps, since special 0 has
  // day word 0, no valid day.
  if (time.low >= kHundredthsPerDay || !IsValidDay(time.high)) return std::nullopt;
  const int64_t days = static_cast<int64_t>(time.high) - kJulianDayOf1970;
  // A low word of 3,600,050 gives 36000 seconds (10:00:00) and 50 hundredths.
  return UtcTime{days * kSecondsPerDay + time.low / 100, static_cast<int>(time.low % 100)};
}

std::optional<Timestamp> FromUtcTime(const UtcTime& time) {
  if (time.hundredths < 0 || time.hundredths > 99) return std::nullopt;
  int64_t days = time.seconds / kSecondsPerDay;
  int64_t second = time.seconds % kSecondsPerDay;
  // % keeps the dividend's sign: seconds -1 gives second -1, corrected here to 86399 of day -1.
  if (second < 0) {
    second += kSecondsPerDay;
    --days;
  }
  const int64_t julianDay = days + kJulianDayOf1970;
  if (julianDay < 0 || julianDay > UINT32_MAX || !IsValidDay(static_cast<uint32_t>(julianDay))) {
    return std::nullopt;
  }
  return Timestamp{static_cast<uint32_t>(second * 100 + time.hundredths),
                   static_cast<uint32_t>(julianDay)};
}

std::optional<Timestamp> DateOnlyTimestamp(int year, int month, int day) {
  if (!IsValidCivilDate(year, month, day)) return std::nullopt;
  const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return Timestamp{kNoTimeOfDay, static_cast<uint32_t>(days + kJulianDayOf1970)};
}

}  // namespace platform

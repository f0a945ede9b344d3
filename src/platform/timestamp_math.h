#pragma once

// Arithmetic on timestamps: civil dates of the proleptic Gregorian calendar, and full
// date-times as UTC seconds. Zones are the business of SplitTimestamp and JoinTimestamp.

#include <cstdint>
#include <optional>

#include "platform/timestamp.h"

namespace platform {

constexpr int64_t kJulianDayOf1970 = 2440588;  // Julian day number of 1970-01-01
constexpr uint32_t kHundredthsPerDay = 8640000;
constexpr int kFirstYear = 1;
constexpr int kLastYear = 9999;

// Days since 1970-01-01, both ways.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);
void CivilFromDays(int64_t days, int& year, int& month, int& day);
// A date of years kFirstYear to kLastYear.
bool IsValidCivilDate(int year, int month, int day);

bool IsSpecialTimestamp(const Timestamp& time);
// A date without a time of day (not a special timestamp); its day is valid.
bool IsDateOnly(const Timestamp& time);

// A full date-time as UTC seconds since 1970 and hundredths; none for a special timestamp, a
// date without a time of day, or words out of range.
struct UtcTime {
  int64_t seconds = 0;
  int hundredths = 0;
};
std::optional<UtcTime> ToUtcTime(const Timestamp& time);
// None when the date falls outside years kFirstYear to kLastYear.
std::optional<Timestamp> FromUtcTime(const UtcTime& time);
// A date without a time of day; none for an invalid date.
std::optional<Timestamp> DateOnlyTimestamp(int year, int month, int day);

}  // namespace platform

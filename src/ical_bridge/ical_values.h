#pragma once

// Values checked on the text, where libical would read them as something else than was written
// and say nothing: a 30 February or an hour 25 moved on to a later day, a year 0000, an
// INTERVAL=0 taken as 1, a FREQ it does not know dropped (a repeating meeting becomes a single
// one), a COUNT or INTERVAL beyond its integers wrapped, a DURATION beyond its 32-bit fields
// wrapped (PT4294967296S is 0 to it). A value of a form libical cannot read at all is not
// checked here: libical marks it, and the bridge warns of it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kvt::ical {

// The longest DURATION read: libical sums one as an int of seconds (about 68 years).
inline constexpr int64_t kMaxDurationSeconds = INT32_MAX;

// A date or date-time as written: "YYYYMMDD" or "YYYYMMDDTHHMMSS" with an optional "Z".
struct WrittenTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool hasTime = false;
};
// None when the text is not of that form (whatever its numbers).
std::optional<WrittenTime> ReadWrittenTime(std::string_view text);
// Seconds from one valid written time to another, on the calendar's clock.
int64_t SecondsBetween(const WrittenTime& from, const WrittenTime& to);

// An RRULE as written, the parts the bounds need.
enum class Frequency { kSecondly, kMinutely, kHourly, kDaily, kWeekly, kMonthly, kYearly };
struct WrittenRule {
  Frequency frequency = Frequency::kYearly;
  int64_t interval = 1;
  std::optional<WrittenTime> until;
  // How many occurrences one period of the frequency may give at most: the product of the
  // lengths of its BY lists.
  int64_t perPeriod = 1;
  // COUNT and UNTIL together: refused in an event's rule; libical drops such a rule of a
  // VTIMEZONE observance (a historical one some clients wrote) and reads the rest.
  bool countAndUntil = false;
};
// The rule, or why it is refused (naming RRULE and the part at fault).
std::optional<WrittenRule> ReadWrittenRule(std::string_view value, std::string& why);

// Why a value of the named property is refused ("DTSTART 20270230T100000 is no valid date: ..."),
// none when it is sound or of no form checked here. Checked: DTSTART, DTEND, DUE,
// RECURRENCE-ID, RDATE and EXDATE (each value of the list, both times of an RDATE period),
// DURATION, RRULE.
std::optional<std::string> ValueFault(std::string_view name, std::string_view value);

}  // namespace kvt::ical

// Timestamps: local fields and back across daylight-saving changes, dates without a time of
// day, special timestamps, comparison and text.

#include <ctime>

#include "platform/timestamp_math.h"
#include "platform/zone_names.h"
#include "support/row_name.h"
#include "support/platform_fixture.h"

namespace platform::testing {
namespace {

using TimeTest = PlatformTest;

PlatformTimeRecord Local(const char* zone, int year, int month, int day, int hour, int minute) {
  PlatformTimeRecord record;
  record.zone = zone;
  record.year = year;
  record.month = month;
  record.day = day;
  record.hour = hour;
  record.minute = minute;
  return record;
}

struct ZoneCase {
  const char* zone;
  int month, day, hour, minute;  // local, 2026
  Timestamp utc;
  int splitHour;  // the hour the timestamp splits back into
};

TEST_F(TimeTest, LocalTimesAreRightOnBothSidesOfADaylightSavingChange) {
  const ZoneCase cases[] = {
      // New York: clocks go 02:00 -> 03:00 on 8 March and 02:00 -> 01:00 on 1 November.
      {"America/New_York", 3, 8, 1, 30, {2340000u, 2461108u}, 1},   // 06:30Z, EST
      {"America/New_York", 3, 8, 3, 30, {2700000u, 2461108u}, 3},   // 07:30Z, EDT
      {"America/New_York", 3, 8, 2, 30, {2700000u, 2461108u}, 3},   // skipped: as 03:30 EDT
      {"America/New_York", 11, 1, 0, 30, {1620000u, 2461346u}, 0},  // 04:30Z, EDT
      {"America/New_York", 11, 1, 1, 30, {1980000u, 2461346u}, 1},  // twice: the first, EDT
      {"America/New_York", 11, 1, 2, 30, {2700000u, 2461346u}, 2},  // 07:30Z, EST
      // Berlin: 02:00 -> 03:00 on 29 March and 03:00 -> 02:00 on 25 October.
      {"Europe/Berlin", 3, 29, 1, 30, {180000u, 2461129u}, 1},      // 00:30Z, CET
      {"Europe/Berlin", 3, 29, 3, 30, {540000u, 2461129u}, 3},      // 01:30Z, CEST
      {"Europe/Berlin", 3, 29, 2, 30, {540000u, 2461129u}, 3},      // skipped: as 03:30 CEST
      {"Europe/Berlin", 10, 25, 1, 30, {8460000u, 2461338u}, 1},    // 23:30Z the day before
      {"Europe/Berlin", 10, 25, 2, 30, {180000u, 2461339u}, 2},     // twice: the first, CEST
      {"Europe/Berlin", 10, 25, 3, 30, {900000u, 2461339u}, 3},     // 02:30Z, CET
  };
  // Each case joins local fields and splits the expected timestamp back; splitHour differs from
  // hour only for the skipped 02:30, which joins as 03:30 and splits back as 3.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.zone << " " << c.month << "/" << c.day << " " << c.hour);
    PlatformTimeRecord record = Local(c.zone, 2026, c.month, c.day, c.hour, c.minute);
    ASSERT_EQ(JoinTimestamp(record), kOk);
    // For the repeated 01:30 in New York the earlier, EDT reading is chosen: 1980000 hundredths is
    // 05:30Z.
    EXPECT_EQ(record.timestamp, c.utc);

    PlatformTimeRecord split;
    split.zone = c.zone;
    split.timestamp = c.utc;
    // Berlin's 01:30 on 25 October is 23:30Z on the day before, hence day 2461338, yet it splits
    // back to the 25th.
    ASSERT_EQ(SplitTimestamp(split), kOk);
    EXPECT_EQ(split.year, 2026);
    EXPECT_EQ(split.month, c.month);
    EXPECT_EQ(split.day, c.day);
    EXPECT_EQ(split.hour, c.splitHour);
    EXPECT_EQ(split.minute, c.minute);
    EXPECT_EQ(split.second, 0);
  }
}

// After the last change a zone file lists (2037), the rule at the file's end holds.
struct LaterYearCase {
  const char* name;
  const char* zone;
  int year, month, day, hour, minute;  // local
  int offsetMinutes;                   // east of UTC
  int splitHour;                       // the hour the timestamp splits back into
};

class LaterYearTest : public PlatformTest, public ::testing::WithParamInterface<LaterYearCase> {};

TEST_P(LaterYearTest, KeepsTheZonesSummerTime) {
  const LaterYearCase& c = GetParam();
  PlatformTimeRecord record = Local(c.zone, c.year, c.month, c.day, c.hour, c.minute);
  ASSERT_EQ(JoinTimestamp(record), kOk);
  const auto utc = ToUtcTime(record.timestamp);
  ASSERT_TRUE(utc);
  // Counts the local wall time in seconds as though it were UTC, so subtracting the true UTC
  // seconds leaves the zone offset: 120 minutes gives 7200 seconds for Berlin in summer.
  const int64_t local = DaysFromCivil(c.year, static_cast<unsigned>(c.month),
                                      static_cast<unsigned>(c.day)) * 86400 +
                        c.hour * 3600 + c.minute * 60;
  // For Berlin's skipped 02:30 the local side uses 02:30, not the 03:30 it became, so the
  // difference is 60 minutes though the result lies in summer time.
  EXPECT_EQ(local - utc->seconds, c.offsetMinutes * 60);

  PlatformTimeRecord split;
  split.zone = c.zone;
  split.timestamp = record.timestamp;
  ASSERT_EQ(SplitTimestamp(split), kOk);
  EXPECT_EQ(split.year, c.year);
  EXPECT_EQ(split.month, c.month);
  EXPECT_EQ(split.day, c.day);
  EXPECT_EQ(split.hour, c.splitHour);
  EXPECT_EQ(split.minute, c.minute);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, LaterYearTest,
    ::testing::Values(
        LaterYearCase{"berlin 2040 summer", "Europe/Berlin", 2040, 7, 1, 10, 0, 120, 10},
        LaterYearCase{"berlin 2040 winter", "Europe/Berlin", 2040, 1, 15, 10, 0, 60, 10},
        LaterYearCase{"berlin 2040 skipped hour", "Europe/Berlin", 2040, 3, 25, 2, 30, 60, 3},
        LaterYearCase{"berlin 2100 summer", "Europe/Berlin", 2100, 7, 1, 10, 0, 120, 10},
        LaterYearCase{"new york 2040 summer", "America/New_York", 2040, 7, 1, 10, 0, -240, 10},
        LaterYearCase{"new york 2100 summer", "America/New_York", 2100, 7, 1, 10, 0, -240, 10},
        LaterYearCase{"new york 2100 winter", "America/New_York", 2100, 12, 1, 10, 0, -300, 10},
        LaterYearCase{"sydney 2040 winter", "Australia/Sydney", 2040, 7, 1, 10, 0, 600, 10},
        LaterYearCase{"sydney 2100 summer", "Australia/Sydney", 2100, 1, 15, 10, 0, 660, 10}),
    kvt::testing::RowName());

struct ZoneNameCase {
  const char* name;
  const char* given;
  const char* usable;  // null: refused
  const char* why;     // a part of the reason
};

class ZoneNameTest : public PlatformTest, public ::testing::WithParamInterface<ZoneNameCase> {};

TEST_P(ZoneNameTest, IsTheZoneItNamesOrRefusedWithAReason) {
  std::string why;
  const auto zone = UsableTimeZone(GetParam().given, why);
  // A null usable marks a row that must be refused, and then why must contain the row's fragment;
  // for accepted names why is not checked.
  if (GetParam().usable != nullptr) {
    ASSERT_TRUE(zone) << why;
    EXPECT_EQ(*zone, GetParam().usable);
  } else {
    EXPECT_FALSE(zone);
    EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ZoneNameTest,
    ::testing::Values(
        ZoneNameCase{"plain", "Europe/Berlin", "Europe/Berlin", ""},
        ZoneNameCase{"colon as in TZ", ":Europe/Berlin", "Europe/Berlin", ""},
        ZoneNameCase{"path of the zone file", "/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin",
                     ""},
        ZoneNameCase{"colon and path", ":/usr/share/zoneinfo/America/New_York", "America/New_York",
                     ""},
        ZoneNameCase{"posix files", "posix/Europe/Berlin", "Europe/Berlin", ""},
        ZoneNameCase{"leap seconds", "right/Europe/Berlin", nullptr, "leap seconds"},
        ZoneNameCase{"no place", "Factory", nullptr, "no place"},
        ZoneNameCase{"a file outside the database", "/etc/passwd", nullptr, "no zone file"},
        ZoneNameCase{"no zone", "Mars/Olympus", nullptr, "no time zone"}),
    kvt::testing::RowName());

TEST_F(TimeTest, AnEmptyZoneIsTheServersZone) {
  SetServerTimeZone("America/New_York");
  // An empty zone takes the server zone set just above.
  PlatformTimeRecord record = Local("", 2026, 12, 15, 4, 0);
  ASSERT_EQ(JoinTimestamp(record), kOk);
  // 3240000 hundredths is 9 hours, 09:00Z, which is 04:00 at New York's winter offset of -5 hours.
  EXPECT_EQ(record.timestamp, (Timestamp{3240000u, 2461390u}));  // 09:00Z
  EXPECT_EQ(record.weekday, 3);                                   // a Tuesday
  std::string zone;
  bool daylight = false;
  CurrentTimeZone(zone, daylight);
  EXPECT_EQ(zone, "America/New_York");
  // This is expected whatever today's date is, so the flag says that the zone has daylight saving,
  // not that it is in effect now.
  EXPECT_TRUE(daylight);
  SetServerTimeZone("Asia/Tokyo");
  CurrentTimeZone(zone, daylight);
  EXPECT_FALSE(daylight);
}

TEST_F(TimeTest, HundredthsAndSecondsSurviveTheRoundTrip) {
  PlatformTimeRecord record = Local("Europe/Berlin", 1999, 12, 31, 23, 59);
  record.second = 58;
  record.hundredths = 99;
  ASSERT_EQ(JoinTimestamp(record), kOk);
  PlatformTimeRecord split;
  split.timestamp = record.timestamp;
  // No zone is set on split, so it uses the server zone, and hour 23 comes back as it was joined
  // in Berlin.
  ASSERT_EQ(SplitTimestamp(split), kOk);
  EXPECT_EQ(split.year, 1999);
  EXPECT_EQ(split.hour, 23);
  EXPECT_EQ(split.second, 58);
  EXPECT_EQ(split.hundredths, 99);
  EXPECT_EQ(split.weekday, 6);  // a Friday
}

TEST_F(TimeTest, ADateWithoutATimeOfDay) {
  // -1 for hour and minute asks for a date with no time of day.
  PlatformTimeRecord record = Local("America/New_York", 2026, 12, 15, -1, -1);
  ASSERT_EQ(JoinTimestamp(record), kOk);
  // The low part becomes kNoTimeOfDay and the day number is that of the local date, the same one
  // as 15 December above.
  EXPECT_EQ(record.timestamp, (Timestamp{kNoTimeOfDay, 2461390u}));
  PlatformTimeRecord split;
  split.zone = "Asia/Tokyo";  // a date has no zone
  split.timestamp = record.timestamp;
  ASSERT_EQ(SplitTimestamp(split), kOk);
  EXPECT_EQ(split.year, 2026);
  EXPECT_EQ(split.month, 12);
  EXPECT_EQ(split.day, 15);
  EXPECT_EQ(split.weekday, 3);
  // Every time field of a date splits as -1.
  EXPECT_EQ(split.hour, -1);
  EXPECT_EQ(split.minute, -1);
  EXPECT_EQ(split.second, -1);
  EXPECT_EQ(split.hundredths, -1);
}

TEST_F(TimeTest, SpecialTimestampsBoundEveryOtherAndDoNotSplit) {
  Timestamp minimum, maximum;
  // Selector 0 gives the minimum special timestamp and 1 the maximum.
  SetSpecialTimestamp(0, minimum);
  SetSpecialTimestamp(1, maximum);
  EXPECT_EQ(minimum, (Timestamp{0, 0}));
  EXPECT_EQ(maximum, (Timestamp{0xFFFFFFFFu, 0xFFFFFFFFu}));
  Timestamp now;
  CurrentTimestamp(now);
  // CompareTimestamps answers with a sign: negative, positive or zero.
  EXPECT_LT(CompareTimestamps(minimum, now), 0);
  EXPECT_GT(CompareTimestamps(maximum, now), 0);
  EXPECT_EQ(CompareTimestamps(now, now), 0);
  for (const Timestamp& special : {minimum, maximum}) {
    PlatformTimeRecord record;
    record.timestamp = special;
    // Neither special timestamp splits into fields.
    EXPECT_EQ(SplitTimestamp(record), kBadTime);
  }
}

TEST_F(TimeTest, TheCurrentTimestampIsNow) {
  Timestamp now;
  CurrentTimestamp(now);
  PlatformTimeRecord record;
  record.zone = "UTC";
  record.timestamp = now;
  ASSERT_EQ(SplitTimestamp(record), kOk);
  const std::time_t clock = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&clock, &utc);
  // Only year and month are compared, so the few moments between the two clock reads rarely
  // matter.
  EXPECT_EQ(record.year, utc.tm_year + 1900);
  EXPECT_EQ(record.month, utc.tm_mon + 1);
}

TEST_F(TimeTest, FieldsOutOfRangeOrUnknownZonesAreRefused) {
  // 2026 has no Feb 29, hour 24 and minute 60 are out of range, years 0 and 10000 lie outside 1 to
  // 9999, and an unknown zone or a path is refused.
  const PlatformTimeRecord refused[] = {
      Local("Europe/Berlin", 2026, 13, 1, 10, 0),  Local("Europe/Berlin", 2026, 2, 29, 10, 0),
      Local("Europe/Berlin", 2026, 1, 1, 24, 0),   Local("Europe/Berlin", 2026, 1, 1, 10, 60),
      Local("Europe/Berlin", 0, 1, 1, 10, 0),      Local("Europe/Berlin", 10000, 1, 1, 10, 0),
      Local("Mars/Olympus", 2026, 1, 1, 10, 0),    Local("../../etc/passwd", 2026, 1, 1, 10, 0),
  };
  for (PlatformTimeRecord record : refused) {
    EXPECT_EQ(JoinTimestamp(record), kBadTime);
  }
  PlatformTimeRecord record;
  // A low part equal to kHundredthsPerDay is one past the last hundredth of a day.
  record.timestamp = Timestamp{kHundredthsPerDay, 2461390u};
  EXPECT_EQ(SplitTimestamp(record), kBadTime);
  EXPECT_TRUE(IsKnownTimeZone("Europe/Berlin"));
  EXPECT_FALSE(IsKnownTimeZone("Mars/Olympus"));
}

struct TextCase {
  TimeFormat format;
  Timestamp range[2];
  const char* text;
};

TEST_F(TimeTest, TimestampsAsText) {
  // Server zone Europe/Berlin: 09:00Z is 10:00 local.
  const TextCase cases[] = {
      {{0, 0, 0, 1}, {{3240000u, 2461390u}, {3780000u, 2461390u}}, "10:00:00 AM - 11:30:00 AM"},
      {{0, 0, 0, 1}, {{3600000u, 2461390u}, {4140000u, 2461390u}}, "11:00:00 AM - 12:30:00 PM"},
      {{0, 0, 0, 1}, {{8190000u, 2461389u}, {8370000u, 2461389u}}, "11:45:00 PM - 12:15:00 AM"},
      {{0, 0, 0, 0}, {{3240000u, 2461390u}, {}}, "12/15/2026 10:00:00 AM"},
      {{0, 0, 0, 0}, {{kNoTimeOfDay, 2461390u}, {}}, "12/15/2026"},
  };
  // Format {0, 0, 0, 1} writes the range as "start - end" times, and {0, 0, 0, 0} the first
  // timestamp as date and time, or the date alone when it has no time of day.
  for (const auto& c : cases) {
    std::string text;
    ASSERT_EQ(TimestampToText(c.format, c.range, text, 100), kOk);
    EXPECT_EQ(text, c.text);
  }
  std::string text;
  const Timestamp range[2] = {{3240000u, 2461390u}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
  // The maximum special timestamp cannot stand as the end of a range.
  EXPECT_EQ(TimestampToText({0, 0, 0, 1}, range, text, 100), kBadTime);
  // "10:00:00 AM - 11:30:00 AM" is 25 characters, so 25 fails and 26 fits: the size counts a
  // terminator.
  EXPECT_EQ(TimestampToText({0, 0, 0, 1}, cases[0].range, text, 25), kBufferTooSmall);
  EXPECT_EQ(TimestampToText({0, 0, 0, 1}, cases[0].range, text, 26), kOk);
  // 2 is not a value the fourth format field takes.
  EXPECT_EQ(TimestampToText({0, 0, 0, 2}, cases[0].range, text, 100), kBadArgument);
  EXPECT_EQ(TimestampToText({0, 0, 0, 1}, nullptr, text, 100), kBadArgument);
}

}  // namespace
}  // namespace platform::testing

// Times of tz database zones go to the server's clock through the zone library: the same parts as
// libical's own conversion gives, around every change of the clocks and far into the future,
// where libical would expand both zones to each year asked for.

#include <gtest/gtest.h>

#include "ical_bridge/ical_time.h"
#include "support/row_name.h"

namespace kvt::ical {
namespace {

struct ZonePair {
  const char* name;
  const char* from;
  const char* server;
};

class ServerClockTest : public ::testing::TestWithParam<ZonePair> {};

TEST_P(ServerClockTest, GivesWhatLibicalGives) {
  icaltimezone* from = icaltimezone_get_builtin_timezone(GetParam().from);
  icaltimezone* server = std::string_view(GetParam().server) == "UTC"
                             ? icaltimezone_get_utc_timezone()
                             : icaltimezone_get_builtin_timezone(GetParam().server);
  ASSERT_NE(from, nullptr);
  ASSERT_NE(server, nullptr);
  ServerClock clock(server);
  int compared = 0;
  // Every day of March, April, October and November (the changes of both hemispheres' clocks)
  // at hours around them, in years of old rules, of today's and after 2037.
  for (int year : {1975, 1996, 2027, 2038, 2100}) {
    for (int month : {3, 4, 10, 11}) {
      for (int day = 1; day <= 30; ++day) {
        for (int hour : {0, 1, 2, 3, 9, 23}) {
          icaltimetype time = icaltime_null_time();
          time.year = year;
          time.month = month;
          time.day = day;
          time.hour = hour;
          time.minute = 30;
          time.zone = from;
          const icaltimetype expected = icaltime_convert_to_zone(time, server);
          const DateTimeParts parts = clock.PartsOf(time);
          SCOPED_TRACE(std::to_string(year) + "-" + std::to_string(month) + "-" +
                       std::to_string(day) + " " + std::to_string(hour) + ":30");
          EXPECT_EQ(parts.year, expected.year);
          EXPECT_EQ(parts.month, expected.month);
          EXPECT_EQ(parts.day, expected.day);
          EXPECT_EQ(parts.hour, expected.hour);
          EXPECT_EQ(parts.minute, expected.minute);
          ++compared;
        }
      }
    }
  }
  EXPECT_EQ(compared, 5 * 4 * 30 * 6);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, ServerClockTest,
    ::testing::Values(ZonePair{"New York to Berlin", "America/New_York", "Europe/Berlin"},
                      ZonePair{"Berlin to New York", "Europe/Berlin", "America/New_York"},
                      ZonePair{"Sydney to Tokyo", "Australia/Sydney", "Asia/Tokyo"},
                      ZonePair{"London to UTC", "Europe/London", "UTC"}),
    kvt::testing::RowName());

}  // namespace
}  // namespace kvt::ical

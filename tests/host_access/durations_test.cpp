// Lengths of time: on the clock between two readings, and elapsed between two instants.

#include <gtest/gtest.h>

#include <limits>

#include "host_access/durations.h"
#include "host_access/note_items.h"
#include "platform/velto_api.h"

namespace kvt {
namespace {

// Each field is narrowed with no check. At(2026, 2, 30, ...) therefore reaches MinutesBetween as
// given, and the last field is always 0.
platform::DateTimeParts At(int year, int month, int day, int hour, int minute, int second = 0) {
  return {static_cast<uint16_t>(year), static_cast<uint8_t>(month), static_cast<uint8_t>(day),
          static_cast<uint8_t>(hour),  static_cast<uint8_t>(minute), static_cast<uint8_t>(second),
          0};
}

class DurationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resetting the platform clears state left by other tests. The Berlin zone supplies the
    // spring-forward and fall-back days used below.
    platform::ResetPlatform();
    platform::SetServerTimeZone("Europe/Berlin");
  }
  // Converts wall-clock parts in the server's zone. A failed conversion fails the test, but
  // whatever time holds is still returned.
  static platform::Timestamp Local(const platform::DateTimeParts& parts) {
    platform::Timestamp time;
    EXPECT_TRUE(TimestampFromLocalParts(parts, time));
    return time;
  }
};

// Any two dates of the platform, the first and the last day included, without overflow.
TEST_F(DurationsTest, MinutesBetweenAnyTwoDates) {
  const int64_t allDays = 3652058;  // 0001-01-01 to 9999-12-31
  EXPECT_EQ(MinutesBetween(At(2026, 12, 15, 10, 0), At(2026, 12, 15, 11, 30)), 90);
  // The 30 seconds from 10:00:30 to 10:01:00 are less than a whole minute and count as 0.
  EXPECT_EQ(MinutesBetween(At(2026, 12, 15, 10, 0, 30), At(2026, 12, 15, 10, 1)), 0);
  EXPECT_EQ(MinutesBetween(At(1, 1, 1, 0, 0), At(9999, 12, 31, 0, 0)), allDays * 1440);
  EXPECT_EQ(MinutesBetween(At(9999, 12, 31, 0, 0), At(1, 1, 1, 0, 0)), -allDays * 1440);
  EXPECT_GT(allDays * 1440, std::numeric_limits<int32_t>::max());
  // An impossible date such as 30 February gives no result rather than rolling over into March.
  EXPECT_EQ(MinutesBetween(At(2026, 2, 30, 10, 0), At(2026, 3, 1, 10, 0)), std::nullopt);
}

TEST_F(DurationsTest, ElapsedMinutesCountTimeNotTheClock) {
  // On the clock 01:30 to 03:30 on the spring-forward day, one hour of time.
  EXPECT_EQ(ElapsedMinutes(Local(At(2026, 3, 29, 1, 30)), Local(At(2026, 3, 29, 3, 30))), 60);
  // 01:30 summer time to 03:00 winter time on the fall-back day: two and a half hours.
  EXPECT_EQ(ElapsedMinutes(Local(At(2026, 10, 25, 1, 30)), Local(At(2026, 10, 25, 3, 0))), 150);
  // A later start gives a negative count: 11:30 back to 10:00 is -90.
  EXPECT_EQ(ElapsedMinutes(Local(At(2026, 12, 15, 11, 30)), Local(At(2026, 12, 15, 10, 0))), -90);
}

// The platform's minimum and maximum special timestamps and a date-only value, made by setting low
// to kNoTimeOfDay, are not instants. ElapsedMinutes in either order and AddElapsedMinutes give no
// result for each of them.
TEST_F(DurationsTest, OnlyInstantsHaveElapsedTime) {
  platform::Timestamp minimum, maximum;
  platform::SetSpecialTimestamp(0, minimum);
  platform::SetSpecialTimestamp(1, maximum);
  platform::Timestamp dateOnly = Local(At(2026, 12, 15, 10, 0));
  dateOnly.low = platform::kNoTimeOfDay;
  const platform::Timestamp instant = Local(At(2026, 12, 15, 10, 0));
  EXPECT_TRUE(IsInstant(instant));
  for (const platform::Timestamp& other : {minimum, maximum, dateOnly}) {
    EXPECT_FALSE(IsInstant(other));
    EXPECT_EQ(ElapsedMinutes(instant, other), std::nullopt);
    EXPECT_EQ(ElapsedMinutes(other, instant), std::nullopt);
    EXPECT_EQ(AddElapsedMinutes(other, 60), std::nullopt);
  }
}

TEST_F(DurationsTest, AddingElapsedMinutes) {
  // 01:30 plus 60 elapsed minutes lands at 03:30 on the clock, because the hour from 02:00 is
  // skipped that day.
  EXPECT_EQ(AddElapsedMinutes(Local(At(2026, 3, 29, 1, 30)), 60), Local(At(2026, 3, 29, 3, 30)));
  EXPECT_EQ(AddElapsedMinutes(Local(At(2026, 12, 31, 23, 0)), 120), Local(At(2027, 1, 1, 1, 0)));
  EXPECT_EQ(AddElapsedMinutes(Local(At(2026, 12, 15, 10, 0)), -90),
            Local(At(2026, 12, 15, 8, 30)));
  // 65535 minutes is about 45 days, which runs past 9999-12-31, so no result.
  EXPECT_EQ(AddElapsedMinutes(Local(At(9999, 12, 31, 23, 0)), 65535), std::nullopt);
  // A huge addition gives no result instead of overflowing.
  EXPECT_EQ(AddElapsedMinutes(Local(At(2026, 12, 15, 10, 0)),
                              std::numeric_limits<int64_t>::max()),
            std::nullopt);
}

}  // namespace
}  // namespace kvt

/*
 * Checks the support library's process-wide state and helpers: error reports kept in a capped
 * list, bounded formatting, atol-style number parsing, a code-page setting, and calendar
 * arithmetic on DateTimeParts. The fixture calls ResetPlatform before each test, so the reports
 * and the code page start fresh, and the code-page test shows ResetPlatform bringing back 1252.
 * Parts builds DateTimeParts with a zero seventh field, so the cases read as date and time alone.
 */
#include "platform/support_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <string>

#include "platform/velto_api.h"

namespace platform {
namespace {

class SupportLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetPlatform(); }
};

// Time fields not given default to 0.
DateTimeParts Parts(uint16_t year, uint8_t month, uint8_t day, uint8_t hour = 0, uint8_t minute = 0,
                    uint8_t second = 0) {
  return DateTimeParts{year, month, day, hour, minute, second, 0};
}

TEST_F(SupportLibraryTest, ReportsAreKeptInOrderUntilCleared) {
  ReportError(kLocalAllocationFailed, 120);
  ReportError(kListLinkInconsistent, 0);
  // Each report keeps the error's numeric code and its argument, in call order.
  EXPECT_EQ(ReportedErrors(), (std::vector<ErrorReport>{{3, 120}, {69, 0}}));
  ClearReportedErrors();
  EXPECT_TRUE(ReportedErrors().empty());
  // A process that never reads them does not grow without end.
  for (uint32_t i = 0; i < 5000; ++i) ReportError(kReleaseFailed, i);
  // The list stops at 1024: the first 1024 reports are kept and later ones dropped, so the last
  // one kept has argument 1023.
  ASSERT_EQ(ReportedErrors().size(), 1024u);
  EXPECT_EQ(ReportedErrors().back(), (ErrorReport{37, 1023}));
}

TEST_F(SupportLibraryTest, FormatBoundedNeverWritesPastItsCapacity) {
  char buffer[8] = "xxxxxxx";
  // Capacity 7 holds the 6 characters of "24:74:" and a terminator; the return is the count of
  // characters written.
  EXPECT_EQ(FormatBounded(buffer, 7, "%d:%u:", 24, 74u), 6);
  EXPECT_STREQ(buffer, "24:74:");
  std::fill(std::begin(buffer), std::end(buffer), 'x');
  EXPECT_EQ(FormatBounded(buffer, 4, "%s", "abcdef"), 3);
  // Capacity 4 gives 3 characters and a terminator, and byte 4 keeps its 'x'; the return is 3, not
  // the 6 the full text would need.
  EXPECT_EQ(std::string(buffer, 5), std::string("abc\0x", 5));
  // Capacity 0 writes nothing, so the 'a' from before stays.
  EXPECT_EQ(FormatBounded(buffer, 0, "%s", "zzz"), 0);
  EXPECT_EQ(buffer[0], 'a');
}

struct NumberCase {
  const char* text;
  int32_t asLong;
  uint32_t asUnsigned;
};

TEST_F(SupportLibraryTest, NumbersAreReadAsAtolReadsThem) {
  const NumberCase cases[] = {
      {"42", 42, 42},
      {"  -7", -7, 4294967289u},
      {"+5", 5, 5},
      {"12abc", 12, 12},
      {"abc", 0, 0},
      {"", 0, 0},
      {"\t9 1", 9, 9},
      {"4294967295", INT32_MAX, 4294967295u},
      // Too large numbers saturate, so that a range check fails instead of a wrapped value
      // passing it.
      {"99999999999999999999", INT32_MAX, UINT32_MAX},
      {"-99999999999999999999", INT32_MIN, UINT32_MAX},
  };
  // The unsigned reading of "-7" wraps to 2^32 - 7 = 4294967289, and "4294967295" fits as unsigned
  // but saturates to INT32_MAX as signed.
  for (const auto& c : cases) {
    EXPECT_EQ(ParseLong(c.text), c.asLong) << c.text;
    EXPECT_EQ(ParseUnsignedLong(c.text), c.asUnsigned) << c.text;
  }
  EXPECT_EQ(ParseByte("255"), 255);
  // 300 - 256 = 44.
  EXPECT_EQ(ParseByte("300"), 44);  // kept in 8 bits
}

TEST_F(SupportLibraryTest, NativeCodePageIsASettingThatStartsAt1252) {
  EXPECT_EQ(NativeCodePage(), 1252u);
  SetNativeCodePage(932);
  EXPECT_EQ(NativeCodePage(), 932u);
  ResetPlatform();
  EXPECT_EQ(NativeCodePage(), 1252u);
}

struct AddCase {
  const char* name;
  DateTimeParts start;
  int32_t minutes;
  DateTimeParts expected;
};

TEST_F(SupportLibraryTest, AddingMinutesCarriesAcrossMonthsYearsAndLeapDays) {
  const AddCase cases[] = {
      {"within the day", Parts(2024, 5, 10, 9, 30, 15), 45, Parts(2024, 5, 10, 10, 15, 15)},
      {"month end", Parts(2024, 1, 31, 23, 30), 60, Parts(2024, 2, 1, 0, 30)},
      {"year end", Parts(2023, 12, 31, 23, 59), 1, Parts(2024, 1, 1, 0, 0)},
      {"into a leap day", Parts(2024, 2, 28, 23, 0), 60, Parts(2024, 2, 29, 0, 0)},
      {"no leap day", Parts(2023, 2, 28, 23, 0), 60, Parts(2023, 3, 1, 0, 0)},
      {"century without leap day", Parts(1900, 2, 28, 12, 0), 1440, Parts(1900, 3, 1, 12, 0)},
      {"400th year has one", Parts(2000, 2, 28, 12, 0), 1440, Parts(2000, 2, 29, 12, 0)},
      {"backwards over a leap day", Parts(2024, 3, 1, 0, 10), -20, Parts(2024, 2, 29, 23, 50)},
      {"backwards over a year end", Parts(2024, 1, 1, 0, 0), -1, Parts(2023, 12, 31, 23, 59)},
      {"a whole leap year", Parts(2024, 1, 1, 8, 0), 366 * 1440, Parts(2025, 1, 1, 8, 0)},
  };
  for (const auto& c : cases) {
    DateTimeParts parts = c.start;
    // A return of 1 means the addition succeeded.
    EXPECT_EQ(AddToDateTimeParts(parts, c.minutes), 1) << c.name;
    EXPECT_EQ(parts, c.expected) << c.name;
  }
}

TEST_F(SupportLibraryTest, AddingToPartsThatAreNoDateFailsAndChangesNothing) {
  // Feb 29 in a common year, month 13, April 31, hour 24 and year 0 are each refused, and the
  // parts are left as given.
  for (DateTimeParts bad : {Parts(2023, 2, 29), Parts(2024, 13, 1), Parts(2024, 4, 31),
                            Parts(2024, 1, 1, 24), Parts(0, 1, 1)}) {
    DateTimeParts parts = bad;
    EXPECT_EQ(AddToDateTimeParts(parts, 10), 0);
    EXPECT_EQ(parts, bad);
  }
  DateTimeParts last = Parts(9999, 12, 31, 23, 59);
  // One minute more would reach the year 10000, so it is refused and nothing changes.
  EXPECT_EQ(AddToDateTimeParts(last, 1), 0);
  EXPECT_EQ(last, Parts(9999, 12, 31, 23, 59));
}

struct DifferenceCase {
  DateTimeParts start;
  DateTimeParts end;
  int32_t days, hours, minutes;
};

TEST_F(SupportLibraryTest, DifferenceIsWholeDaysHoursAndMinutesOfOneSign) {
  const DifferenceCase cases[] = {
      {Parts(2024, 2, 28, 10, 0), Parts(2024, 3, 1, 11, 30), 2, 1, 30},
      {Parts(2023, 2, 28, 10, 0), Parts(2023, 3, 1, 11, 30), 1, 1, 30},
      {Parts(2023, 12, 31, 22, 0), Parts(2024, 1, 1, 1, 15), 0, 3, 15},
      {Parts(2024, 1, 1, 0, 0, 30), Parts(2024, 1, 1, 0, 2, 0), 0, 0, 1},
      {Parts(2024, 3, 1, 11, 30), Parts(2024, 2, 28, 10, 0), -2, -1, -30},
      {Parts(2024, 6, 1, 8, 0), Parts(2024, 6, 1, 8, 0), 0, 0, 0},
  };
  for (const auto& c : cases) {
    // The 99 starting values show that each output is written.
    int32_t days = 99, hours = 99, minutes = 99, fourth = 99;
    ASSERT_EQ(DateDifference(c.start, c.end, days, hours, minutes, fourth), 1);
    EXPECT_EQ(days, c.days);
    EXPECT_EQ(hours, c.hours);
    EXPECT_EQ(minutes, c.minutes);
  }
  int32_t days = 0, hours = 0, minutes = 0, fourth = 0;
  // Feb 30 is no date, so the difference fails with 0.
  EXPECT_EQ(DateDifference(Parts(2024, 2, 30), Parts(2024, 3, 1), days, hours, minutes, fourth), 0);
}

TEST_F(SupportLibraryTest, MarkersAndAdjustment) {
  DateTimeParts parts = Parts(2024, 7, 1, 9, 30);
  // A valid value comes through adjustment unchanged.
  AdjustDateTimeParts(parts);
  EXPECT_EQ(parts, Parts(2024, 7, 1, 9, 30));

  SetMaximumParts(parts);
  // The maximum marker sets all seven fields to 2, and the minimum marker sets them to 1.
  EXPECT_EQ(parts, (DateTimeParts{2, 2, 2, 2, 2, 2, 2}));
  SetMinimumParts(parts);
  EXPECT_EQ(parts, (DateTimeParts{1, 1, 1, 1, 1, 1, 1}));

  DateTimeParts preset{};
  PresetDateTimeParts(preset);
  // parts still holds the minimum marker, so the preset gives the same seven ones.
  EXPECT_EQ(preset, parts);
}

}  // namespace
}  // namespace platform

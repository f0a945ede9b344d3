// The server log and configuration variables.

#include "support/platform_fixture.h"

namespace platform::testing {
namespace {

using LogConfigTest = PlatformTest;

// Lines come back in the order they were written. ClearServerLog leaves the list empty.
TEST_F(LogConfigTest, LogLinesAreKeptInOrder) {
  ASSERT_EQ(WriteServerLog("first", 0), kOk);
  ASSERT_EQ(WriteServerLog("second", 0), kOk);
  EXPECT_EQ(ServerLogLines(), (std::vector<std::string>{"first", "second"}));
  ClearServerLog();
  EXPECT_TRUE(ServerLogLines().empty());
}

// The name is matched without regard to case: it is set in lower case and read in mixed case. A
// buffer of 10 holds 9 characters and a terminator, so the 13-character value comes back as its
// first 9. An unset name returns kItemNotFound and leaves the output string as it was.
TEST_F(LogConfigTest, ConfigurationValuesAreReadWithinTheBuffer) {
  SetConfigValue("pxmta_kalattendee", "0");
  std::string value;
  ASSERT_EQ(ReadConfigValue("PXMTA_KalAttendee", value, 10), kOk);
  EXPECT_EQ(value, "0");
  SetConfigValue("long", "0123456789abc");
  ASSERT_EQ(ReadConfigValue("long", value, 10), kOk);
  EXPECT_EQ(value, "012345678");
  value = "kept";
  EXPECT_EQ(ReadConfigValue("unset", value, 10), kItemNotFound);
  EXPECT_EQ(value, "kept");
}

// ResetPlatform drops both the log lines and the configuration values.
TEST_F(LogConfigTest, ResetForgetsLogAndConfiguration) {
  WriteServerLog("line", 0);
  SetConfigValue("name", "value");
  ResetPlatform();
  std::string value;
  EXPECT_TRUE(ServerLogLines().empty());
  EXPECT_EQ(ReadConfigValue("name", value, 10), kItemNotFound);
}

}  // namespace
}  // namespace platform::testing

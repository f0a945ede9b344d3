// The server log's levels, prefix and length, and the one-time set-up.

#include "module/module_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/velto_api.h"
#include "support/row_name.h"

namespace kvt {
namespace {

using Lines = std::vector<std::string>;

class ModuleStateTest : public ::testing::Test {
 protected:
  // Both the platform and the module state are reset before each test, so log lines, configured
  // values and the setup flag of one test do not carry into the next;
  // ResetRestoresTheLoadTimeValues pins down what the reset yields.
  void SetUp() override {
    platform::ResetPlatform();
    ResetModuleStateForTesting();
  }
};

TEST_F(ModuleStateTest, LevelDecidesWhichTypesAreWritten) {
  struct Case {
    int32_t level;
    Lines written;
  };
  // The cases pin the thresholds: levels at or below 0 write nothing, progress lines appear from
  // level 1 and detail lines from level 3, and level 9 behaves as 3.
  for (const Case& c : {Case{-1, {}}, Case{0, {}}, Case{1, {"progress"}}, Case{2, {"progress"}},
                        Case{3, {"progress", "detail"}}, Case{9, {"progress", "detail"}}}) {
    // All cases share one test, so the fixture's SetUp runs once and the log has to be cleared for
    // each case.
    platform::ClearServerLog();
    SetLogLevel(c.level);
    ServerLog("progress", kLogProgress);
    ServerLog("detail", kLogDetail);
    Lines expected;
    for (const std::string& text : c.written)
      expected.push_back("PXMTA: Kalvero Conversion " + text);
    EXPECT_EQ(platform::ServerLogLines(), expected) << "level " << c.level;
  }
}

TEST_F(ModuleStateTest, LongLinesAreCutTo255Characters) {
  SetLogLevel(3);
  // The prefix is 26 characters, so a 255-character line leaves 229 for text: 300 x's are cut to
  // 229, and the formatted line is cut inside its 400 y's, before " and 7" is reached.
  ServerLog(std::string(300, 'x'), kLogProgress);
  ServerLogf(kLogDetail, "%s and %d", std::string(400, 'y').c_str(), 7);
  const Lines lines = platform::ServerLogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "PXMTA: Kalvero Conversion " + std::string(229, 'x'));
  EXPECT_EQ(lines[1], "PXMTA: Kalvero Conversion " + std::string(229, 'y'));
}

TEST_F(ModuleStateTest, FormattedLine) {
  SetLogLevel(3);
  ServerLogf(kLogDetail, "processing message with MsgType field value of %d", 12);
  EXPECT_EQ(platform::ServerLogLines(),
            Lines{"PXMTA: Kalvero Conversion processing message with MsgType field value of 12"});
}

struct ConfigCase {
  const char* name;
  const char* value;  // null: unset
  bool flag;
};

class AttendeeFlagTest : public ModuleStateTest,
                         public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(AttendeeFlagTest, OnlyAConfiguredZeroTurnsItOff) {
  const ConfigCase& c = GetParam();
  // A null value leaves the item unset, which keeps the "unset" row apart from the empty-string
  // row.
  if (c.value != nullptr) platform::SetConfigValue("pxmta_kalattendee", c.value);
  ModuleSetup();
  EXPECT_TRUE(State().setupDone);
  // Only the exact text "0" turns tracking off; "00" and " 0" keep it on, so the value is not read
  // as a number.
  EXPECT_EQ(State().settings.trackingAttendee, c.flag);
}

INSTANTIATE_TEST_SUITE_P(
    Values, AttendeeFlagTest,
    ::testing::Values(ConfigCase{"zero", "0", false}, ConfigCase{"two zeros", "00", true},
                      ConfigCase{"space and zero", " 0", true}, ConfigCase{"no", "no", true},
                      ConfigCase{"one", "1", true}, ConfigCase{"empty", "", true},
                      ConfigCase{"unset", nullptr, true}),
    testing::RowName());

TEST_F(ModuleStateTest, SetUpAnnouncesTheModuleWhateverTheLevel) {
  // The announcement is written even at a negative level, where ServerLog writes nothing else.
  SetLogLevel(-5);
  ModuleSetup();
  EXPECT_EQ(platform::ServerLogLines(), Lines{"PXMTA: Kalvero Conversion Release 1.0 running"});
}

TEST_F(ModuleStateTest, ResetRestoresTheLoadTimeValues) {
  // Every field and the level are set away from their load-time values, so each check below
  // catches a field the reset misses.
  State() = ModuleState{true, ConversionSettings{false}, 4, Failure{"step", "", 0, "reason"}};
  SetLogLevel(7);
  ResetModuleStateForTesting();
  const ModuleState& state = State();
  EXPECT_EQ(LogLevel(), 0);
  EXPECT_FALSE(state.setupDone);
  EXPECT_TRUE(state.settings.trackingAttendee);
  EXPECT_EQ(state.kalveroAgentList, 0u);
  EXPECT_TRUE(state.lastFailure.empty());
}

}  // namespace
}  // namespace kvt

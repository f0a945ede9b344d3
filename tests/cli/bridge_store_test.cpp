// The bridge's store as kvtconv uses it: many runs pairing one new UID at once, who may read
// the store, where it lands by default, and that to-ics creates nothing.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/kvtconv_run.h"
#include "support/source_paths.h"
#include "support/temporary_directory.h"

namespace kvtconv::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kExamples = fs::path(KVT_SOURCE_DIR) / "examples";

// A meeting born in another calendar: its UID is new to the store, which pairs it.
std::string ForeignInvitation() {
  return ReadFileBytes(kExamples / "ics" / "weekly.ics");
}

unsigned ModeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

class BridgeStoreTest : public ::testing::Test {
 protected:
  fs::path Dir() const { return dir_.Path(); }
  platform::testing::ScopedTemporaryDirectory dir_;
};

// One invitation reaching twenty recipients at once: every run converts it, and all give the
// same KVT text, with the one unique id that the first run recorded.
TEST_F(BridgeStoreTest, TwentyRunsOfOneNewInvitationAgreeOnItsUniqueId) {
  const std::string state = (Dir() / "bridge.sqlite").string();
  const std::string invitation = ForeignInvitation();
  constexpr int kRuns = 20;
  const std::vector<RunResult> runs = RunKvtconvAtOnce(
      kRuns, {"from-ics", "--time-zone", "Europe/Berlin", "--state", state}, invitation);
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(runs[i].status, 0) << "run " << i << ": " << runs[i].err;
    EXPECT_EQ(runs[i].out, runs[0].out) << "run " << i;
  }
  EXPECT_FALSE(runs[0].out.empty());
}

// It says who meets whom: the store for its owner only, in folders made for their owner only.
TEST_F(BridgeStoreTest, IsCreatedForItsOwnerOnly) {
  const RunResult run = RunKvtconv({"from-ics", "--time-zone", "Europe/Berlin"}, ForeignInvitation(),
                                   {StandardOutput::kFile, {"XDG_STATE_HOME=" + Dir().string()}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ModeOf(Dir() / "kvtconv"), 0700u);
  EXPECT_EQ(ModeOf(Dir() / "kvtconv" / "bridge.sqlite"), 0600u);
}

// Without HOME and XDG_STATE_HOME there is no default place; the working folder is none.
TEST_F(BridgeStoreTest, WithoutAHomeAPlaceMustBeGiven) {
  for (const char* command : {"from-ics", "to-ics"}) {
    SCOPED_TRACE(command);
    const std::string input = std::string(command) == "from-ics"
                                  ? ForeignInvitation()
                                  : ReadFileBytes(kExamples / "kvt" / "invitation.kvt");
    const RunResult run = RunKvtconv({command, "--time-zone", "Europe/Berlin"}, input,
                                     {StandardOutput::kFile, {"HOME", "XDG_STATE_HOME"}});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("give --state FILE"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
  }
}

TEST_F(BridgeStoreTest, ToIcsReadsAMissingStoreAsEmptyAndCreatesNothing) {
  const fs::path state = Dir() / "state" / "bridge.sqlite";
  const RunResult run = RunKvtconv({"to-ics", "--time-zone", "Europe/Berlin", "--state",
                                    state.string(), (kExamples / "kvt" / "invitation.kvt").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("BEGIN:VCALENDAR"), std::string::npos);
  EXPECT_FALSE(fs::exists(state.parent_path()));
}

TEST_F(BridgeStoreTest, ToIcsRefusesAStoreThatExistsAndCannotBeRead) {
  const std::string notAStore =
      WriteTestFile(Dir(), "bridge.sqlite", "this is text, not a store of pairs, long enough\n");
  const std::string kvt = (kExamples / "kvt" / "invitation.kvt").string();
  RunResult run =
      RunKvtconv({"to-ics", "--time-zone", "Europe/Berlin", "--state", notAStore, kvt});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("bridge store"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty());

  run = RunKvtconv({"to-ics", "--time-zone", "Europe/Berlin", "--state", Dir().string(), kvt});
  EXPECT_EQ(run.status, 1) << run.err;
}

}  // namespace
}  // namespace kvtconv::testing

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

// The UID line of an iCalendar text.
std::string UidLine(const std::string& ics) {
  const std::size_t at = ics.find("\r\nUID:");
  return at == std::string::npos ? std::string() : ics.substr(at + 2, ics.find("\r\n", at + 2) - at - 2);
}

// to-ics remembers a repeating meeting in a store that exists, so that the KVT side's update of
// one occurrence goes out with the meeting's UID; a missing store is still not created.
TEST_F(BridgeStoreTest, ToIcsRemembersARepeatingMeetingInAStoreThatExists) {
  const std::string series = (kExamples / "kvt" / "repeat-weekly.kvt").string();
  // The stand-up of 12 January moved to 10:30: the unique id names the occurrence.
  const std::string occurrence =
      "0::0|1|400158896\r\n50::1252\r\n42::WinKal 1.10|4\r\n3:21:Karl Lind|0|0|0||||||\r\n"
      "2::1\r\n20::\r\n22::1\r\n25:13:Team stand-up\r\n27::12012027991030\r\n29::15\r\n"
      "23:46:Karl Lind|2012202699|1610000000|12012027990900\r\n40::3\r\n21::\r\n1::\r\n";
  const fs::path missing = Dir() / "missing" / "bridge.sqlite";
  RunResult run = RunKvtconv({"to-ics", "--time-zone", "Europe/Berlin", "--state",
                              missing.string(), series});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string uid = UidLine(run.out);
  EXPECT_EQ(uid, "UID:kvt-20261220T161000-20270105T090000-Karl%20Lind");
  EXPECT_FALSE(fs::exists(missing.parent_path()));

  const std::string state = (Dir() / "bridge.sqlite").string();
  ASSERT_EQ(RunKvtconv({"from-ics", "--time-zone", "Europe/Berlin", "--state", state},
                       ForeignInvitation()).status, 0);
  run = RunKvtconv({"to-ics", "--time-zone", "Europe/Berlin", "--state", state, "-"}, occurrence);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(UidLine(run.out), uid) << "no meeting remembered yet";
  ASSERT_EQ(
      RunKvtconv({"to-ics", "--time-zone", "Europe/Berlin", "--state", state, series}).status, 0);
  run = RunKvtconv({"to-ics", "--time-zone", "Europe/Berlin", "--state", state, "-"}, occurrence);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(UidLine(run.out), uid);
  EXPECT_NE(run.out.find("\r\nRECURRENCE-ID;TZID=Europe/Berlin:20270112T090000\r\n"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(run.err.empty()) << run.err;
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

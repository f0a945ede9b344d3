// The server's zone as the tool takes it: summer time in years after the zone files' listed
// changes, both directions, listed repeat dates included; zone names as users and TZ give them.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/kvtconv_run.h"
#include "support/row_name.h"
#include "support/source_paths.h"
#include "support/temporary_directory.h"

namespace kvtconv::testing {
namespace {

using Json = nlohmann::json;
using TempDir = platform::testing::ScopedTemporaryDirectory;
namespace fs = std::filesystem;

const fs::path kExamples = fs::path(KVT_SOURCE_DIR) / "examples";

// A meeting at 10:00 local on listed dates in July 2040, January 2100 and July 2100.
constexpr const char* kLaterDates =
    "0::0|1|400158896\r\n50::1252\r\n42::WinKal 1.10|4\r\n3:21:Karl Lind|0|0|0||||||\r\n"
    "2::0\r\n20::\r\n22::1\r\n25:17:Board preparation\r\n27::02072040991000\r\n29::60\r\n"
    "35::0\r\n"
    "33:74:02072040991000|02072040991100|15012100991000|15012100991100|01072100991000\r\n"
    "7:15:|01072100991100\r\n23:46:Karl Lind|2112202699|0845000000|02072040991000\r\n"
    "31:30:Bo Ek/Finance/Acme|2|0|2||||||\r\n40::0\r\n21::\r\n1::\r\n";

struct LaterYearCase {
  const char* name;
  const char* zone;
  const char* july2040;    // 10:00 local on 2 July 2040, as the notice writes it
  const char* january2100; // 10:00 local on 15 January 2100
  const char* july2100;    // 10:00 local on 1 July 2100
  const char* localOf0800Z;  // 08:00Z on 2 July 2040 as KVT local time (DDMMYYYY99HHMM)
};

void PrintTo(const LaterYearCase& c, std::ostream* os) { *os << c.name; }

class LaterYears : public ::testing::TestWithParam<LaterYearCase> {};

TEST_P(LaterYears, KeepSummerTimeTowardsTheNotice) {
  const TempDir dir;
  const std::string kvt = WriteTestFile(dir.Path(), "later.kvt", kLaterDates);
  const RunResult run = RunKvtconv({"to-notice", "--time-zone", GetParam().zone, kvt});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json output = Json::parse(run.out);
  Json start, dates;
  for (const auto& item : output.at("note").at("items")) {
    if (item.at("name") == "StartDateTime") start = item.at("value");
    if (item.at("name") == "RepeatDates") dates = item.at("value").at("times");
  }
  EXPECT_EQ(start, GetParam().july2040);
  EXPECT_EQ(dates, Json::array({GetParam().july2040, GetParam().january2100,
                                GetParam().july2100}));
}

TEST_P(LaterYears, KeepSummerTimeTowardsKvt) {
  const TempDir dir;
  Json notice = Json::parse(ReadFileBytes(kExamples / "notices" / "repeating.json"));
  for (auto& item : notice.at("items")) {
    const std::string name = item.at("name");
    if (name == "StartDateTime" || name == "RepeatStartDate") item["value"] = "2040-07-02T08:00:00Z";
    if (name == "EndDateTime") item["value"] = "2040-07-02T08:30:00Z";
    if (name == "RepeatDates") {
      item["value"]["times"] =
          Json::array({"2040-07-02T08:00:00Z", "2100-01-15T08:00:00Z", "2100-07-01T08:00:00Z"});
    }
  }
  const std::string input = WriteTestFile(dir.Path(), "notice.json", notice.dump());
  const std::string out = (fs::path(dir.Path()) / "out.kvt").string();
  const RunResult run =
      RunKvtconv({"to-kvt", "--time-zone", GetParam().zone, "--address-book",
                  (kExamples / "address-book.json").string(), "--kvt-out", out, input});
  ASSERT_EQ(run.status, 0) << run.err;
  const RunResult decoded = RunKvtconv({"decode", out});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  const std::string text = ReadFileBytes(out);
  EXPECT_NE(text.find(std::string("\r\n27::") + GetParam().localOf0800Z + "\r\n"),
            std::string::npos)
      << text;
}

// 08:00Z is 10:00 in Berlin's summer, 04:00 in New York's, 18:00 in Sydney's winter.
INSTANTIATE_TEST_SUITE_P(
    Zones, LaterYears,
    ::testing::Values(
        LaterYearCase{"berlin", "Europe/Berlin", "2040-07-02T10:00:00+02:00",
                      "2100-01-15T10:00:00+01:00", "2100-07-01T10:00:00+02:00", "02072040991000"},
        LaterYearCase{"new york", "America/New_York", "2040-07-02T10:00:00-04:00",
                      "2100-01-15T10:00:00-05:00", "2100-07-01T10:00:00-04:00", "02072040990400"},
        LaterYearCase{"sydney", "Australia/Sydney", "2040-07-02T10:00:00+10:00",
                      "2100-01-15T10:00:00+11:00", "2100-07-01T10:00:00+10:00", "02072040991800"}),
    kvt::testing::RowName());

// 31 December 9999 at 23:59 for 15 minutes ends in year 10000 on Berlin's clock: refused, not
// written as a date of year 10000.
TEST(EndOfTime, AnEndPastTheLastDayIsRefused) {
  const TempDir dir;
  std::string kvt = ReadFileBytes(kExamples / "kvt" / "invitation.kvt");
  for (std::size_t at; (at = kvt.find("15122026991000")) != std::string::npos;) {
    kvt.replace(at, 14, "31129999992359");
  }
  kvt.replace(kvt.find("\r\n29::90\r\n"), 10, "\r\n29::15\r\n");
  const std::string file = WriteTestFile(dir.Path(), "late.kvt", kvt);
  const RunResult run = RunKvtconv({"to-notice", "--time-zone", "Europe/Berlin", file});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(run.out.find("10000-"), std::string::npos);
}

// A zone given as glibc reads TZ, or under the database's posix/ names, is the plain zone.
struct ZoneNameCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> environment;
};

void PrintTo(const ZoneNameCase& c, std::ostream* os) { *os << c.name; }

class ZoneNames : public ::testing::TestWithParam<ZoneNameCase> {};

TEST_P(ZoneNames, AreTheZoneTheyName) {
  const TempDir dir;
  std::vector<std::string> args = {"to-ics", "--state", (fs::path(dir.Path()) / "s").string()};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  args.push_back((kExamples / "kvt" / "invitation.kvt").string());
  const RunResult run = RunKvtconv(args, {}, {StandardOutput::kFile, GetParam().environment});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\r\nTZID:Europe/Berlin\r\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("DTSTART;TZID=Europe/Berlin:20261215T100000"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Names, ZoneNames,
    ::testing::Values(
        ZoneNameCase{"posix option", {"--time-zone", "posix/Europe/Berlin"}, {}},
        ZoneNameCase{"tz with colon", {}, {"TZ=:Europe/Berlin"}},
        ZoneNameCase{"tz as path", {}, {"TZ=/usr/share/zoneinfo/Europe/Berlin"}},
        ZoneNameCase{"tz posix path", {}, {"TZ=:/usr/share/zoneinfo/posix/Europe/Berlin"}}),
    kvt::testing::RowName());

// Zones no calendar time can be in are usage errors that say why.
struct RefusedZoneCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> environment;
  const char* why;
};

void PrintTo(const RefusedZoneCase& c, std::ostream* os) { *os << c.name; }

class RefusedZones : public ::testing::TestWithParam<RefusedZoneCase> {};

TEST_P(RefusedZones, AreAUsageError) {
  std::vector<std::string> args = {"to-notice"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  args.push_back((kExamples / "kvt" / "invitation.kvt").string());
  const RunResult run = RunKvtconv(args, {}, {StandardOutput::kFile, GetParam().environment});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(GetParam().why), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Names, RefusedZones,
    ::testing::Values(
        RefusedZoneCase{"leap seconds option", {"--time-zone", "right/Europe/Berlin"}, {},
                        "leap seconds"},
        RefusedZoneCase{"leap seconds tz", {}, {"TZ=right/Europe/Berlin"}, "leap seconds"},
        RefusedZoneCase{"factory option", {"--time-zone", "Factory"}, {}, "no place"},
        RefusedZoneCase{"factory tz", {}, {"TZ=:Factory"}, "no place"},
        RefusedZoneCase{"file outside the database", {}, {"TZ=/etc/passwd"}, "no zone file"}),
    kvt::testing::RowName());

// KVTCONV_NOW fixes the clock of every stamp a command writes: two runs at one instant write the
// same bytes, another instant shows in each stamp; a value that is no instant is refused before
// anything is converted.
TEST(FixedClock, StampsWhatEachCommandWritesWithTheInstantGiven) {
  TempDir dir;
  const std::string invitation = (kExamples / "kvt" / "invitation.kvt").string();
  // A meeting born elsewhere: from-ics makes it a unique id, created now.
  const std::string request =
      (fs::path(KVT_SHARED_DIR) / "ical-samples" / "rfc5546-4.2.1-request.ics").string();
  const std::string state = (fs::path(dir.Path()) / "bridge.sqlite").string();
  auto at = [&](const std::vector<std::string>& args, const char* now) {
    return RunKvtconv(args, {}, {StandardOutput::kFile, {std::string("KVTCONV_NOW=") + now}});
  };
  const struct {
    std::vector<std::string> args;
    const char* stamp;  // how 2026-12-15T09:00:00Z shows in the output
  } commands[] = {
      {{"to-ics", "--time-zone", "Europe/Berlin", "--state", state, invitation},
       "DTSTAMP:20261215T090000Z"},
      // A new unique id's creation day, as the KVT text writes local times.
      {{"from-ics", "--time-zone", "Europe/Berlin", "--state", state, request}, "|1512202699|"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command.args.front());
    const RunResult first = at(command.args, "1797325200");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find(command.stamp), std::string::npos) << first.out;
    if (command.args.front() == "from-ics") fs::remove(state);  // a new meeting again
    EXPECT_EQ(at(command.args, "1797325200").out, first.out);
    if (command.args.front() == "from-ics") fs::remove(state);
    EXPECT_EQ(at(command.args, "1797411600").out.find(command.stamp), std::string::npos);  // a day on
  }
  for (const char* bad : {"", "tomorrow", "-1", "1797325200.5"}) {
    SCOPED_TRACE(bad);
    const RunResult run = at({"decode", invitation}, bad);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("KVTCONV_NOW takes seconds since 1970"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace kvtconv::testing

// kvtconv given hostile or careless input and surroundings: output that cannot be written, JSON
// that nests without end or holds a number no double can, messages that encode would write but
// decode refuse, and empty or unknown settings. Each ends with a status and one line that says
// why, never with a crash or a silent default.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/kvtconv_run.h"
#include "support/temporary_directory.h"

namespace kvtconv::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kExamples = fs::path(KVT_SOURCE_DIR) / "examples";

std::string Example(const char* relative) {
  return (kExamples / relative).string();
}

int ErrorLines(const RunResult& run) {
  return static_cast<int>(std::count(run.err.begin(), run.err.end(), '\n'));
}

// ---- Output that cannot be written.

struct OutputCase {
  const char* name;
  std::vector<std::string> args;
  StandardOutput out;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class LostOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(LostOutput, IsAnErrorWithAMessage) {
  const RunResult run = RunKvtconv(GetParam().args, {}, {GetParam().out, {}});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("kvtconv: cannot write standard output"), std::string::npos) << run.err;
}

std::vector<OutputCase> OutputCases() {
  const std::vector<std::pair<const char*, std::vector<std::string>>> commands = {
      {"Decode", {"decode", Example("kvt/invitation.kvt")}},
      {"ToNotice", {"to-notice", "--time-zone", "Europe/Berlin", Example("kvt/invitation.kvt")}},
      {"ToKvt",
       {"to-kvt", "--time-zone", "Europe/Berlin", "--address-book", Example("address-book.json"),
        Example("notices/invitation.json")}},
      {"Help", {"--help"}},
  };
  std::vector<OutputCase> cases;
  for (const auto& [name, args] : commands) {
    cases.push_back({name, args, StandardOutput::kClosed});
    cases.push_back({name, args, StandardOutput::kFull});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Commands, LostOutput, ::testing::ValuesIn(OutputCases()),
                         [](const auto& info) {
                           return std::string(info.param.name) +
                                  (info.param.out == StandardOutput::kClosed ? "Closed" : "Full");
                         });

TEST(LostOutputTest, EncodeOfAGoodMessageStillFails) {
  const RunResult decoded = RunKvtconv({"decode", Example("kvt/invitation.kvt")});
  ASSERT_EQ(decoded.status, 0);
  for (StandardOutput out : {StandardOutput::kClosed, StandardOutput::kFull}) {
    const RunResult run = RunKvtconv({"encode"}, decoded.out, {out, {}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ErrorLines(run), 1) << run.err;
  }
}

TEST(LostOutputTest, AKvtFileThatCannotBeWrittenIsAnError) {
  const RunResult run = RunKvtconv({"to-kvt", "--time-zone", "Europe/Berlin", "--address-book",
                                    Example("address-book.json"), "--kvt-out", "/dev/full",
                                    Example("notices/invitation.json")});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("cannot write /dev/full"), std::string::npos) << run.err;
}

// ---- JSON that no reader of the tool may walk or hold.

std::string Nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

struct JsonCase {
  const char* name;
  std::vector<std::string> args;  // the JSON goes to the file named "input.json"
  std::string json;
  const char* part;
};

void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

class HostileJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(HostileJson, IsRefusedWithOneLine) {
  platform::testing::ScopedTemporaryDirectory dir;
  const std::string file = WriteTestFile(dir.Path(), "input.json", GetParam().json);
  std::vector<std::string> args = GetParam().args;
  for (auto& arg : args) {
    if (arg == "input.json") arg = file;
  }
  const RunResult run = RunKvtconv(args);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ErrorLines(run), 1) << run.err;
  EXPECT_NE(run.err.find(GetParam().part), std::string::npos) << run.err;
}

const std::string kDeepValue =
    R"({"type": 0, "fields": [{"keyword": 24, "value": )" + Nested(80000) + "}], \"items\": []}";

INSTANTIATE_TEST_SUITE_P(
    Readers, HostileJson,
    ::testing::Values(
        JsonCase{"EncodeDeepValue", {"encode", "input.json"}, kDeepValue, "nested deeper"},
        JsonCase{"EncodeNumberBeyondDouble",
                 {"encode", "input.json"},
                 R"({"type": 0, "fields": [{"keyword": 24, "value": 1e400}], "items": []})",
                 "1e400"},
        JsonCase{"NoticeDeep",
                 {"to-kvt", "--time-zone", "UTC", "input.json"},
                 R"({"items": [{"name": "Form", "type": "text", "value": )" + Nested(80000) + "}]}",
                 "nested deeper"},
        JsonCase{"NoticeNumberBeyondDouble",
                 {"to-kvt", "--time-zone", "UTC", "input.json"},
                 R"({"items": [{"name": "N", "type": "number", "value": -1e400}]})",
                 "-1e400"},
        JsonCase{"MailNoteDeep",
                 {"to-notice", "--time-zone", "UTC", "--note", "input.json",
                  Example("kvt/invitation.kvt")},
                 Nested(80000),
                 "nested deeper"},
        JsonCase{"AddressBookDeep",
                 {"to-notice", "--time-zone", "UTC", "--address-book", "input.json",
                  Example("kvt/invitation.kvt")},
                 R"({"$Users": )" + Nested(80000) + "}",
                 "nested deeper"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Messages that encode would write and decode refuse.

struct EncodeCase {
  const char* name;
  const char* json;
  const char* part;  // names the field
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class UnreadableMessage : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(UnreadableMessage, IsNotWritten) {
  const RunResult run = RunKvtconv({"encode"}, GetParam().json);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ErrorLines(run), 1) << run.err;
  EXPECT_NE(run.err.find(GetParam().part), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Encode, UnreadableMessage,
    ::testing::Values(
        EncodeCase{"MessageFieldInsideAnItem",
                   R"({"type": 0, "fields": [{"keyword": 24, "value": "s"}], "items": [
                       {"itemType": 1, "fields": [{"keyword": 3, "value": {"name": "a",
                        "personKind": 0, "personFlags": 0, "entryType": 0}}]}]})",
                   "items[0].fields[0] (KVT_SENDER)"},
        EncodeCase{"NoMessageField", R"({"type": 0, "fields": [], "items": []})", "fields"},
        EncodeCase{"OnlyFieldWritesNoLine",
                   R"({"type": 0, "fields": [{"keyword": 24, "value": ""}], "items": []})",
                   "KVT_BODYEND before any message field"},
        EncodeCase{"ValueTheReaderCannotRead",
                   R"({"type": 0, "fields": [{"keyword": 24, "value": "s"}], "items": [
                       {"itemType": 1, "fields": [{"keyword": 24, "value": "t"},
                        {"keyword": 51, "value": []}]}]})",
                   "items[0].fields[1] (KVT_EVENTUNID)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Settings that must not silently mean the default.

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> environment;
  const char* part;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class CarelessSetting : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CarelessSetting, IsAUsageError) {
  const RunResult run =
      RunKvtconv(GetParam().args, {}, {StandardOutput::kFile, GetParam().environment});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(GetParam().part), std::string::npos) << run.err;
}

const std::string kKvt = Example("kvt/invitation.kvt");
const std::string kNotice = Example("notices/invitation.json");

INSTANTIATE_TEST_SUITE_P(
    Options, CarelessSetting,
    ::testing::Values(
        UsageCase{"UnknownTzToNotice", {"to-notice", kKvt}, {"TZ=Nowhere/Land"}, "Nowhere/Land"},
        UsageCase{"UnknownTzToKvt", {"to-kvt", kNotice}, {"TZ=Nowhere/Land"}, "Nowhere/Land"},
        UsageCase{"EmptyTimeZone", {"to-notice", "--time-zone", "", kKvt}, {}, "--time-zone"},
        UsageCase{"EmptyTimeZoneJoined", {"to-kvt", "--time-zone=", kNotice}, {}, "--time-zone"},
        UsageCase{
            "EmptyAddressBook", {"to-kvt", "--address-book", "", kNotice}, {}, "--address-book"},
        UsageCase{"EmptyMailNote", {"to-notice", "--note", "", kKvt}, {}, "--note"},
        UsageCase{"EmptyKvtOut", {"to-kvt", "--kvt-out", "", kNotice}, {}, "--kvt-out"},
        UsageCase{"EmptyInputToNotice",
                  {"to-notice", "--time-zone", "UTC", ""},
                  {},
                  "input file name is empty"},
        UsageCase{"EmptyInputToKvt",
                  {"to-kvt", "--time-zone", "UTC", ""},
                  {},
                  "input file name is empty"},
        UsageCase{"EmptyInputDecode", {"decode", ""}, {}, "input file name is empty"},
        UsageCase{"EmptyInputEncode", {"encode", ""}, {}, "input file name is empty"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CarelessSettingTest, AKnownTzIsTheMachinesZone) {
  const RunResult run = RunKvtconv({"to-notice", Example("kvt/invitation.kvt")}, {},
                                   {StandardOutput::kFile, {"TZ=America/New_York"}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("2026-12-15T10:00:00-05:00"), std::string::npos);
}

}  // namespace
}  // namespace kvtconv::testing

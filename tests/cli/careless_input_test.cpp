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
#include "support/source_paths.h"
#include "support/temporary_directory.h"

namespace kvtconv::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kExamples = fs::path(KVT_SOURCE_DIR) / "examples";

// Joins a path relative to the bundled examples folder and gives it back as a string that can go
// on a command line; nothing checks that the file is there.
std::string Example(const char* relative) {
  return (kExamples / relative).string();
}

// Counts newline characters on standard error: a refusal is expected to be exactly one line, so an
// error text left without its final newline would count as zero.
int ErrorLines(const RunResult& run) {
  return static_cast<int>(std::count(run.err.begin(), run.err.end(), '\n'));
}

// ---- Output that cannot be written.

struct OutputCase {
  const char* name;
  std::vector<std::string> args;
  StandardOutput out;
};

// Gives gtest the case's name to print for a parameter, instead of the bytes of the whole struct.
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class LostOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(LostOutput, IsAnErrorWithAMessage) {
  // Runs with empty standard input and no extra environment; any nonzero status passes, but the
  // one message must say that standard output could not be written.
  const RunResult run = RunKvtconv(GetParam().args, {}, {GetParam().out, {}});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("kvtconv: cannot write standard output"), std::string::npos) << run.err;
}

// Gives eight cases: each of the four commands once with standard output closed and once with it
// full, so "Decode" becomes DecodeClosed and DecodeFull.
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

// The suffix keeps the two cases of one command apart; the command names are distinct, so every
// generated test name is unique, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Commands, LostOutput, ::testing::ValuesIn(OutputCases()),
                         [](const auto& info) {
                           return std::string(info.param.name) +
                                  (info.param.out == StandardOutput::kClosed ? "Closed" : "Full");
                         });

TEST(LostOutputTest, EncodeOfAGoodMessageStillFails) {
  // The input to encode is the output of a successful decode, so the only thing left to fail is
  // the lost standard output.
  const RunResult decoded = RunKvtconv({"decode", Example("kvt/invitation.kvt")});
  ASSERT_EQ(decoded.status, 0);
  for (StandardOutput out : {StandardOutput::kClosed, StandardOutput::kFull}) {
    const RunResult run = RunKvtconv({"encode"}, decoded.out, {out, {}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ErrorLines(run), 1) << run.err;
  }
}

// The KVT file is written before the JSON is printed: a run that could not write it prints no
// result that would look like a success.
TEST(LostOutputTest, AKvtFileThatCannotBeWrittenIsAnErrorAndNothingIsPrinted) {
  platform::testing::ScopedTemporaryDirectory dir;
  const std::string noFolder = (fs::path(dir.Path()) / "missing" / "kalbook.kvt").string();
  // /dev/full opens but refuses every write, while noFolder names a file in a folder that does not
  // exist; both must give status 2, name the target and print nothing.
  for (const std::string& target : {std::string("/dev/full"), noFolder}) {
    const RunResult run = RunKvtconv({"to-kvt", "--time-zone", "Europe/Berlin", "--address-book",
                                      Example("address-book.json"), "--kvt-out", target,
                                      Example("notices/invitation.json")});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(ErrorLines(run), 1) << run.err;
    EXPECT_NE(run.err.find("cannot write " + target), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  // Nothing else is ever put in dir, and the missing folder must not have been made, so the folder
  // has to stay empty after both runs.
  EXPECT_TRUE(fs::is_empty(dir.Path()));  // no temporary file left behind
}

TEST(LostOutputTest, AKvtFileNamingAnInputIsRefused) {
  platform::testing::ScopedTemporaryDirectory dir;
  const std::string notice = ReadFileBytes(Example("notices/invitation.json"));
  const std::string book = ReadFileBytes(Example("address-book.json"));
  const std::string noticeFile = WriteTestFile(dir.Path(), "notice.json", notice);
  const std::string bookFile = WriteTestFile(dir.Path(), "book.json", book);
  // --kvt-out names first the notice being read and then the address book; both runs must be
  // refused, and the byte comparisons below show neither input was overwritten.
  for (const std::string& target : {noticeFile, bookFile}) {
    const RunResult run = RunKvtconv({"to-kvt", "--time-zone", "Europe/Berlin", "--address-book",
                                      bookFile, "--kvt-out", target, noticeFile});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("which this run reads"), std::string::npos) << run.err;
  }
  EXPECT_EQ(ReadFileBytes(noticeFile), notice);
  EXPECT_EQ(ReadFileBytes(bookFile), book);
}

// ---- JSON that no reader of the tool may walk or hold.

std::string Nested(std::size_t depth) {
  // Nested(3) gives "[[[]]]": depth arrays, each inside the last, and no value at all.
  return std::string(depth, '[') + std::string(depth, ']');
}

struct JsonCase {
  const char* name;
  std::vector<std::string> args;  // the JSON goes to the file named "input.json"
  std::string json;
  // Text that has to appear in the single error line.
  const char* part;
};

void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

class HostileJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(HostileJson, IsRefusedWithOneLine) {
  platform::testing::ScopedTemporaryDirectory dir;
  const std::string file = WriteTestFile(dir.Path(), "input.json", GetParam().json);
  std::vector<std::string> args = GetParam().args;
  // Every argument spelled exactly "input.json" becomes the temporary file's path, so one case
  // list can put the file as the input, after --note or after --address-book.
  for (auto& arg : args) {
    if (arg == "input.json") arg = file;
  }
  const RunResult run = RunKvtconv(args);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ErrorLines(run), 1) << run.err;
  EXPECT_NE(run.err.find(GetParam().part), std::string::npos) << run.err;
}

// The rest of the message is shaped as encode expects, so the refusal has to come from the 80000
// nested arrays in the value of keyword 24.
const std::string kDeepValue =
    R"({"type": 0, "fields": [{"keyword": 24, "value": )" + Nested(80000) + "}], \"items\": []}";

// Each reader that takes JSON is tried with nesting far past the bound; 1e400 and -1e400 overflow
// a double, and the error must quote the number as it was written.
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

// 64 objects or arrays nested in one another pass the bound, 65 do not, whichever they are.
TEST(HostileJsonTest, ArraysAndObjectsCountAlike) {
  platform::testing::ScopedTemporaryDirectory dir;
  // objects(2) gives {"a": {"a": null}}: depth objects, each holding the next under key a, with
  // null at the bottom.
  auto objects = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\": ";
    return text + "null" + std::string(depth, '}');
  };
  // Both depths end in status 1, since neither text is a message; only 65 may mention nesting, so
  // 64 has to pass the depth check and be refused for its shape instead.
  for (std::size_t depth : {64u, 65u}) {
    for (const std::string& json : {Nested(depth), objects(depth)}) {
      // The first eight characters tell arrays from objects, and the depth follows.
      SCOPED_TRACE(json.substr(0, 8) + " " + std::to_string(depth));
      const RunResult run = RunKvtconv({"encode", WriteTestFile(dir.Path(), "input.json", json)});
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err.find("nested deeper") != std::string::npos, depth == 65) << run.err;
    }
  }
}

// ---- Inputs larger than anything the tool reads, and memory that runs out.

TEST(LargeInputTest, IsRefusedOnceTheBoundIsRead) {
  platform::testing::ScopedTemporaryDirectory dir;
  const std::string large =
      WriteTestFile(dir.Path(), "large.ics", std::string((4u << 20) + 1, 'X'));
  const RunResult run = RunKvtconv({"from-ics", "--time-zone", "UTC", "--state",
                                    (fs::path(dir.Path()) / "s.sqlite").string(), large});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ErrorLines(run), 1) << run.err;
  EXPECT_NE(run.err.find("holds more than 4194304 bytes"), std::string::npos) << run.err;
}

// Endless input under a memory limit: every command stops with one line, status 1; nothing
// thrown ends the program.
TEST(LargeInputTest, EndlessInputUnderAMemoryLimitEndsWithOneLine) {
#if defined(__SANITIZE_ADDRESS__)
  // The test is skipped rather than failed under the address sanitizer.
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  platform::testing::ScopedTemporaryDirectory dir;
  const std::string state = (fs::path(dir.Path()) / "s.sqlite").string();
  const std::vector<std::vector<std::string>> commands = {
      {"decode", "/dev/zero"},
      {"encode", "/dev/zero"},
      {"to-notice", "--time-zone", "UTC", "/dev/zero"},
      {"to-kvt", "--time-zone", "UTC", "/dev/zero"},
      {"to-notice", "--time-zone", "UTC", "--address-book", "/dev/zero", Example("kvt/invitation.kvt")},
      {"to-ics", "--time-zone", "UTC", "--state", state, "/dev/zero"},
      {"from-ics", "--time-zone", "UTC", "--state", state, "/dev/zero"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args.front() + " " + args.back());
    // Each command reads endless zeros from /dev/zero under the limit given as the third option;
    // the to-ics and from-ics runs share one state file in the temporary folder.
    const RunResult run = RunKvtconv(args, {}, {StandardOutput::kFile, {}, 300 * 1024});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(ErrorLines(run), 1) << run.err;
  }
}

// An error line stays one readable line, however much of the input it would name.
TEST(LargeInputTest, ALongErrorIsCut) {
  platform::testing::ScopedTemporaryDirectory dir;
  std::string ics = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//T//EN\r\nMETHOD:REQUEST\r\n";
  // Three thousand events, each with its own UID on a long host name, make a calendar whose
  // refusal would quote far more than one line should hold.
  for (int i = 0; i < 3000; ++i) {
    ics += "BEGIN:VEVENT\r\nUID:meeting-" + std::to_string(i) +
           "@a-long-host-name.example.com\r\nDTSTAMP:20261201T080000Z\r\n"
           "DTSTART:20261217T093000Z\r\nEND:VEVENT\r\n";
  }
  ics += "END:VCALENDAR\r\n";
  const RunResult run = RunKvtconv({"from-ics", "--time-zone", "UTC", "--state",
                                    (fs::path(dir.Path()) / "s.sqlite").string()},
                                   ics);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ErrorLines(run), 1);
  // Under 1100 bytes, and the line must say that bytes were left out.
  EXPECT_LT(run.err.size(), 1100u);
  EXPECT_NE(run.err.find("more bytes left out"), std::string::npos) << run.err.substr(0, 200);
}

// ---- Messages that encode would write and decode refuse.

struct EncodeCase {
  const char* name;
  const char* json;
  const char* part;  // names the field
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class UnreadableMessage : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(UnreadableMessage, IsNotWritten) {
  // The JSON comes on standard input; standard output must stay empty, so no part of a message is
  // written before the refusal.
  const RunResult run = RunKvtconv({"encode"}, GetParam().json);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ErrorLines(run), 1) << run.err;
  EXPECT_NE(run.err.find(GetParam().part), std::string::npos) << run.err;
}

// Each expected part names the field by its place in the JSON and its keyword, as in
// items[0].fields[1] (KVT_EVENTUNID), or the list that is wrong, as in fields.
INSTANTIATE_TEST_SUITE_P(
    Encode, UnreadableMessage,
    ::testing::Values(
        EncodeCase{"MessageFieldInsideAnItem",
                   R"({"type": 0, "fields": [{"keyword": 24, "value": "s"}], "items": [
                       {"itemType": 1, "fields": [{"keyword": 3, "value": {"name": "a",
                        "personKind": 0, "personFlags": 0, "entryType": 0}}]}]})",
                   "items[0].fields[0] (KVT_SENDER)"},
        EncodeCase{"NoMessageField", R"({"type": 0, "fields": [], "items": []})", "fields"},
        // An empty text is written as no line at all: the field is named, and a message left
        // without any field is refused.
        EncodeCase{"OnlyFieldWritesNoLine",
                   R"({"type": 0, "fields": [{"keyword": 24, "value": ""}], "items": []})",
                   "fields[0] (KVT_SUBJECT): an empty text of this keyword is written as "
                   "no line at all"},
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
  // Entries that change the run's environment, such as TZ=Nowhere/Land.
  std::vector<std::string> environment;
  const char* part;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class CarelessSetting : public ::testing::TestWithParam<UsageCase> {};

// Status 2 with nothing on standard output: the setting is refused before any conversion is
// written.
TEST_P(CarelessSetting, IsAUsageError) {
  const RunResult run =
      RunKvtconv(GetParam().args, {}, {StandardOutput::kFile, GetParam().environment});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(GetParam().part), std::string::npos) << run.err;
}

// Both paths are made while the file's statics start up; kExamples is defined higher in this file,
// so it is ready first.
const std::string kKvt = Example("kvt/invitation.kvt");
const std::string kNotice = Example("notices/invitation.json");

// The TZ cases give no --time-zone, so the zone comes from TZ and an unknown name must be quoted;
// each empty option, separate or joined with "=", must be named, and an empty input name has its
// own message.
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
  // No --time-zone is given, so the zone comes from TZ.
  const RunResult run = RunKvtconv({"to-notice", Example("kvt/invitation.kvt")}, {},
                                   {StandardOutput::kFile, {"TZ=America/New_York"}});
  ASSERT_EQ(run.status, 0) << run.err;
  // The invitation's start shows as 10:00 at offset -05:00 on 15 December, which is New York's
  // winter time, so the machine's zone was used.
  EXPECT_NE(run.out.find("2026-12-15T10:00:00-05:00"), std::string::npos);
}

}  // namespace
}  // namespace kvtconv::testing

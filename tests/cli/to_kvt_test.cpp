// kvtconv to-kvt on the bundled notices and on refused input: JSON, the KVT file, exit status,
// stderr.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/kvtconv_run.h"
#include "platform/json/base64.h"
#include "support/source_paths.h"
#include "support/temporary_directory.h"

namespace kvtconv::testing {
namespace {

using Json = nlohmann::json;
using TempDir = platform::testing::ScopedTemporaryDirectory;
namespace fs = std::filesystem;

const fs::path kExamples = fs::path(KVT_SOURCE_DIR) / "examples";
const std::string kAddressBook = (kExamples / "address-book.json").string();
const std::string kAnna = "CN=Anna Berg/OU=Sales/O=Acme";
const std::string kJonas = "CN=Jonas Falk/OU=Sales/O=Acme";
const std::string kMira = "CN=Mira Okafor/OU=Research/O=Acme";

RunResult ToKvt(std::vector<std::string> args, std::string_view input = {}) {
  // Puts the subcommand and a fixed zone before the caller's arguments, so results do not depend
  // on the zone of the machine running the tests; the caller's options and input path follow.
  args.insert(args.begin(), {"to-kvt", "--time-zone", "Europe/Berlin"});
  return RunKvtconv(args, input);
}

// The bytes of every attached file of a printed mail message, by file name.
std::map<std::string, std::string> Files(const Json& message) {
  // Keyed by file name, so the names come out sorted and a name that appears twice keeps only the
  // bytes of its last item.
  std::map<std::string, std::string> files;
  for (const auto& item : message.at("items")) {
    // Only `$FILE` items are attachments; every other item of the message is skipped.
    if (item.at("name") != "$FILE") continue;
    const auto bytes =
        platform::json::DecodeBase64(item.at("value").at("base64").get<std::string>());
    EXPECT_TRUE(bytes);
    files[item.at("value").at("name")] =
        std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  }
  return files;
}

// One bundled notice and what converting it must yield: the expected `result` value, the
// recipients in printed order, the attachment names and one whole line of the KVT text.
struct ExampleCase {
  const char* file;
  int result;
  std::vector<std::string> recipients;
  // Must be listed in sorted order, because `Files` returns a `std::map` and the test compares its
  // names in that order.
  std::vector<std::string> files;  // attached to the mail
  const char* line;                // a line the KVT text holds
};

class ExampleTest : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(ExampleTest, ConvertsToOneScheduling) {
  const ExampleCase& c = GetParam();
  TempDir dir;
  const std::string kvtFile = (fs::path(dir.Path()) / "kalbook.kvt").string();
  // The address book is passed because the recipients and the `result` checked below come from it.
  const RunResult run = ToKvt({"--address-book", kAddressBook, "--kvt-out", kvtFile,
                               (kExamples / "notices" / c.file).string()});
  // Stops here on failure, so the JSON parse below never runs on output that is not JSON.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const Json output = Json::parse(run.out);
  EXPECT_EQ(output.at("result"), c.result);
  EXPECT_EQ(output.at("recipients"), Json(c.recipients));
  EXPECT_EQ(output.at("log").back(),
            "PXMTA: Kalvero Conversion completed converting meeting notice for kalvero recipients");
  ASSERT_EQ(output.at("mail").size(), 1u);
  const auto files = Files(output.at("mail").at(0));
  std::vector<std::string> names;
  // With the attachment case this yields {"agenda.txt", "c:kalbook.kvt"}, because 'a' sorts before
  // 'c'.
  for (const auto& [name, bytes] : files) names.push_back(name);
  EXPECT_EQ(names, c.files);
  const std::string kvt = ReadFileBytes(kvtFile);
  // The attachment must hold exactly the bytes written to `--kvt-out`; `at` throws if the mail has
  // no such attachment.
  EXPECT_EQ(files.at("c:kalbook.kvt"), kvt);
  // The header is 16 characters plus CRLF, which gives the 18 compared.
  EXPECT_EQ(kvt.substr(0, 18), "0::0|1|400158896\r\n");
  // Wrapping the expected line in CRLF on both sides matches it only as a whole line, never as
  // part of a longer one, and never as the first line.
  EXPECT_NE(kvt.find(std::string("\r\n") + c.line + "\r\n"), std::string::npos) << kvt;
}

INSTANTIATE_TEST_SUITE_P(
    Notices, ExampleTest,
    ::testing::Values(
        ExampleCase{"invitation.json", 4, {kAnna, kJonas, kMira}, {"c:kalbook.kvt"}, "2::0"},
        ExampleCase{"reschedule.json", 3, {kAnna, kJonas}, {"c:kalbook.kvt"}, "2::12"},
        ExampleCase{"repeating.json", 3, {kAnna, kMira}, {"c:kalbook.kvt"}, "35::0"},
        ExampleCase{"attachment.json",
                    4,
                    {kJonas},
                    {"agenda.txt", "c:kalbook.kvt"},
                    "11:13:c:\\agenda.txt"}),
    [](const auto& info) { return fs::path(info.param.file).stem().string(); });

// Keeps the parameter list complete: adding a notice to the directory fails this until a case is
// added for it, and the four cases above match the count.
TEST(ToKvtTest, EveryExampleNoticeIsCovered) {
  int notices = 0;
  for (const auto& entry : fs::directory_iterator(kExamples / "notices")) {
    // The comparison adds 1 for each `.json` file and 0 for anything else.
    notices += entry.path().extension() == ".json";
  }
  EXPECT_EQ(notices, 4);
}

TEST(ToKvtTest, ANoticeWithoutKalveroRecipientsIsOrdinaryMail) {
  TempDir dir;
  const std::string kvtFile = (fs::path(dir.Path()) / "kalbook.kvt").string();
  const std::string notice = R"({"items": [
      {"name": "Form", "type": "text", "value": "Notice"},
      {"name": "NoticeType", "type": "text", "value": "I"},
      {"name": "Recipients", "type": "textlist", "value": ["CN=Tomas Reyes/OU=Sales/O=Acme"]}]})";
  const RunResult run = ToKvt(
      {"--address-book", kAddressBook, "--log-level", "3", "--kvt-out", kvtFile, "-"}, notice);
  // A refused conversion exits with 1 while still printing its JSON, which reports `result` 2 and
  // no mail.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("kvtconv: no recipient of the notice is a Kalvero user"),
            std::string::npos)
      << run.err;
  const Json output = Json::parse(run.out);
  EXPECT_EQ(output.at("result"), 2);
  EXPECT_EQ(output.at("recipients"), Json::array());
  EXPECT_EQ(output.at("mail"), Json::array());
  // At level 3 the module's reason follows the line that tells the host what becomes of it.
  const Json& log = output.at("log");
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.at(log.size() - 2),
            "PXMTA: Kalvero Conversion identifying meeting notice to be sent as an email message");
  EXPECT_EQ(log.back(),
            "PXMTA: Kalvero Conversion reason: " + run.err.substr(std::string("kvtconv: ").size(),
                                                                  run.err.size() - 10));
  // When the notice is refused, no KVT file is written.
  EXPECT_FALSE(fs::exists(kvtFile));
}

TEST(ToKvtTest, ConfigurationReachesTheModule) {
  // Runs once with the option on and once with it off; the tracking text must appear in the KVT
  // file only for "1".
  for (const char* kalAttendee : {"1", "0"}) {
    TempDir dir;
    const std::string kvtFile = (fs::path(dir.Path()) / "kalbook.kvt").string();
    const RunResult run = ToKvt({"--address-book", kAddressBook, "--config",
                                 std::string("pxmta_kalattendee=") + kalAttendee, "--kvt-out",
                                 kvtFile, (kExamples / "notices" / "invitation.json").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const bool tracked = ReadFileBytes(kvtFile).find("z:velto tracking#:") != std::string::npos;
    EXPECT_EQ(tracked, std::string(kalAttendee) == "1");
  }
}

// Exit status 1 means input that was read but refused (text that is not JSON, an unknown item
// type). Status 2 means a usage error: a missing file, a bad option value, an unknown option or
// two inputs.
TEST(ToKvtTest, RefusedInputAndUsageErrors) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    std::string input;
    int status;
  } cases[] = {
      {{"-"}, "{not json", 1},
      {{"-"}, R"({"items": [{"name": "Form", "type": "colour", "value": 1}]})", 1},
      {{(fs::path(dir.Path()) / "missing.json").string()}, "", 2},
      {{"--address-book", (fs::path(dir.Path()) / "missing.json").string(), "-"}, "{}", 2},
      {{"--log-level", "high", "-"}, "{}", 2},
      {{"--bogus", "-"}, "{}", 2},
      {{"a.json", "b.json"}, "", 2},
  };
  for (const auto& c : cases) {
    const RunResult run = ToKvt(c.args, c.input);
    EXPECT_EQ(run.status, c.status) << c.args.front() << " " << c.input;
    // `rfind` with position 0 only checks the start, so this is a test that stderr begins with the
    // tool's prefix.
    EXPECT_EQ(run.err.rfind("kvtconv: ", 0), 0u) << run.err;
  }
}

TEST(ToKvtTest, Help) {
  // Calls the runner directly, because `--help` needs neither the zone nor an input.
  const RunResult run = RunKvtconv({"to-kvt", "--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("Usage: kvtconv to-kvt"), std::string::npos);
}

}  // namespace
}  // namespace kvtconv::testing

// kvtconv to-notice on the bundled examples and on refused input: JSON, exit status, stderr.

#include <ostream>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/kvtconv_run.h"
#include "support/row_name.h"
#include "support/source_paths.h"
#include "support/temporary_directory.h"

namespace kvtconv::testing {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

const fs::path kExamples = fs::path(KVT_SOURCE_DIR) / "examples" / "kvt";

// Same prefix as the to-kvt tests: the subcommand and a fixed zone, then the caller's arguments.
RunResult ToNotice(std::vector<std::string> args, std::string_view input = {}) {
  args.insert(args.begin(), {"to-notice", "--time-zone", "Europe/Berlin"});
  return RunKvtconv(args, input);
}

// The value of the first item of that name in the printed note; null when absent.
Json Item(const Json& output, std::string_view name) {
  // `at` throws if the output has no note or the note has no items, so a missing note fails loudly
  // rather than looking like an absent item.
  for (const auto& item : output.at("note").at("items")) {
    if (item.at("name") == name) return item.at("value");
  }
  // A null value fails any comparison with an expected string, number or array, so an absent item
  // shows up as a plain mismatch.
  return nullptr;
}

TEST(ToNoticeTest, EveryExampleConverts) {
  int examples = 0;
  // Every `.kvt` file in the directory is converted, not just the ones named in the parameter list
  // below.
  for (const auto& entry : fs::directory_iterator(kExamples)) {
    if (entry.path().extension() != ".kvt") continue;
    ++examples;
    const RunResult run = ToNotice({entry.path().string()});
    EXPECT_EQ(run.status, 0) << entry.path() << "\n" << run.err;
    EXPECT_EQ(run.err, "") << entry.path();
    const Json output = Json::parse(run.out);
    EXPECT_EQ(output.at("result"), 0) << entry.path();
    EXPECT_EQ(Item(output, "Form"), "Notice") << entry.path();
    EXPECT_EQ(output.at("log").back(),
              "PXMTA: Kalvero Conversion successfully converted scheduling message to a meeting notice");
  }
  // A lower bound, so that an empty or misplaced directory cannot pass with zero iterations of the
  // loop.
  EXPECT_GE(examples, 8);
}

struct ExampleCase {
  const char* file;
  const char* noticeType;
  const char* item;  // an item the example is about
  // Either the exact JSON expected, or an unsigned count meaning the item must be an array of that
  // many entries.
  Json value;
};

// Shows the case by its file where gtest prints the parameter.
void PrintTo(const ExampleCase& c, std::ostream* out) { *out << c.file; }

class ExampleTest : public ::testing::TestWithParam<ExampleCase> {};

TEST_P(ExampleTest, WritesWhatTheMessageSays) {
  const ExampleCase& c = GetParam();
  const RunResult run = ToNotice({(kExamples / c.file).string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json output = Json::parse(run.out);
  EXPECT_EQ(Item(output, "NoticeType"), c.noticeType);
  const Json value = Item(output, c.item);
  // Only `6u` and `3u` land here. The plain `12` of SequenceNum is stored as a signed integer, so
  // it takes the exact comparison below.
  if (c.value.is_number_unsigned()) {
    ASSERT_TRUE(value.is_array()) << c.item;
    EXPECT_EQ(value.size(), c.value.get<std::size_t>()) << c.item;
  } else {
    // If the item is absent, `Item` gives null and this comparison fails.
    EXPECT_EQ(value, c.value) << c.item;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, ExampleTest,
    ::testing::Values(
        ExampleCase{"invitation.kvt", "I", "RequiredAttendees",
                    Json::array({"CN=Anna Berg/OU=Sales/O=Acme", "CN=Jonas Falk/OU=Sales/O=Acme"})},
        ExampleCase{"invitation.kvt", "I", "OptionalAttendees",
                    Json::array({"CN=Bo Ek/OU=Finance/O=Acme",
                                 "CN=Room Fjord/OU=Facilities/O=Acme"})},
        ExampleCase{"invitation.kvt", "I", "EndDateTime", "2026-12-15T11:30:00+01:00"},
        ExampleCase{"update.kvt", "U", "StartDateTime", "2026-12-15T14:00:00+01:00"},
        ExampleCase{"cancellation.kvt", "C", "Reason", "The planning round moves to January."},
        ExampleCase{"reply-accepted.kvt", "A", "$REF",
                    Json::array({"00258EC900376F6800258ED000342F60"})},
        ExampleCase{"reply-declined.kvt", "R", "SequenceNum", 12},
        ExampleCase{"delegation.kvt", "D", "DELEGEE", "Eva Holm"},
        ExampleCase{"counter-proposal.kvt", "T", "NewDate", "2026-12-17T11:30:00+01:00"},
        ExampleCase{"repeat-weekly.kvt", "I", "REPEATIDS", 6u},
        ExampleCase{"repeat-dates.kvt", "I", "REPEATIDS", 3u}),
    [](const auto& info) {  // the file and the item: "reply_accepted_REF"
      // The item is part of the name because invitation.kvt has three cases, and gtest needs each
      // instance name to be unique.
      std::string item = info.param.item;
      // Gtest allows only letters, digits and underscores in parameter names. Here "$REF" becomes
      // "REF", and together with "reply-accepted" it gives "reply_accepted_REF".
      std::erase(item, '$');
      return kvt::testing::GtestName(fs::path(info.param.file).stem().string() + "_" + item);
    });

TEST(ToNoticeTest, StartsFromTheGivenMailNote) {
  const platform::testing::ScopedTemporaryDirectory dir;
  const std::string mail = WriteTestFile(
      dir.Path(), "mail.json",
      R"({"unid": "00000001000000020000000300000004",
          "items": [{"name": "Subject", "type": "text", "value": "Planning"}]})");
  // With `--note`, conversion starts from the given mail note. Its items and unid must survive,
  // and the notice items are added to them.
  const RunResult run = ToNotice({"--note", mail, (kExamples / "invitation.kvt").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json output = Json::parse(run.out);
  EXPECT_EQ(Item(output, "Subject"), "Planning");
  EXPECT_EQ(output.at("note").at("unid"), "00000001000000020000000300000004");
  EXPECT_EQ(Item(output, "NoticeType"), "I");
}

TEST(ToNoticeTest, ReadsStandardInputAndPassesLevelAndConfiguration) {
  const std::string reply = ReadFileBytes(kExamples / "reply-accepted.kvt");
  // "-" reads the KVT text from standard input. The log level and the configuration must still
  // reach the conversion, and the level-3 log is what makes entry 1 the message-type line.
  const RunResult run =
      ToNotice({"--log-level", "3", "--config", "pxmta_kalattendee=0", "-"}, reply);
  ASSERT_EQ(run.status, 0) << run.err;
  const Json output = Json::parse(run.out);
  EXPECT_EQ(output.at("log").at(1),
            "PXMTA: Kalvero Conversion processing message with MsgType field value of 9");
  EXPECT_EQ(Item(output, "NoticeType"), "A");
}

TEST(ToNoticeTest, AnUnreadableTextIsRefusedNamingItsLine) {
  const RunResult run =
      ToNotice({"-"}, "0::0|1|400158896\r\n50::1252\r\n2::33\r\n1::\r\n");
  EXPECT_EQ(run.status, 1);
  const Json output = Json::parse(run.out);
  EXPECT_EQ(output.at("result"), 2);
  EXPECT_EQ(output.at("log").back(),
            "PXMTA: Kalvero Conversion identifying scheduling message to be sent as an email message");
  EXPECT_NE(run.err.find("line 3"), std::string::npos) << run.err;
  // Stderr holds exactly one line: the refusal is reported once, with no further lines after it.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

TEST(ToNoticeTest, AMessageThatCannotBecomeANoticeIsRefused) {
  const RunResult run =
      ToNotice({"-"}, "0::0|1|400158896\r\n50::1252\r\n3::Karl Lind|0|0|0||||||\r\n2::4\r\n20::\r\n22::1\r\n"
               "25::Review\r\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Json::parse(run.out).at("result"), 2);
  // The refusal names the message type that has no notice form.
  EXPECT_NE(run.err.find("type 4"), std::string::npos) << run.err;
}

TEST(ToNoticeTest, AFieldThatCannotBeWrittenIsNamedWithItsStepKeywordAndLine) {
  // A counter-proposal whose item has no unique id to take the first start from.
  const RunResult run = ToNotice(
      {"-"}, "0::0|1|400158896\r\n50::1252\r\n3::Karl Lind|0|0|0||||||\r\n2::12\r\n20::\r\n"
             "22::1\r\n27::17122026991130\r\n21::\r\n1::\r\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Json::parse(run.out).at("result"), 2);
  EXPECT_EQ(run.err,
            "kvtconv: the item has no KVT_EVENTUNIQUEID to give the first start "
            "(KvtInvitationAddField, KVT_EVENTDATETIME, line 7)\n");
}

TEST(ToNoticeTest, UsageErrors) {
  // None of these gets the `ToNotice` prefix, so each list is the entire argument list and the
  // "Mars/Olympus" case is the only zone given.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--bogus"}, {"--log-level", "high"}, {"a.kvt", "b.kvt"},
        {"/nonexistent/invite.kvt"}, {"--note", "/nonexistent/mail.json", "-"},
        {"--time-zone", "Mars/Olympus"}}) {
    // Builds "to-notice" followed by the case's arguments in place.
    const RunResult run = RunKvtconv([&] {
      std::vector<std::string> full{"to-notice"};
      full.insert(full.end(), args.begin(), args.end());
      return full;
    }());
    // Usage errors exit with 2 and print no JSON, unlike refused input, which exits with 1.
    EXPECT_EQ(run.status, 2) << args.front();
    EXPECT_EQ(run.out, "") << args.front();
    EXPECT_NE(run.err, "") << args.front();
  }
}

TEST(ToNoticeTest, ABadMailNoteIsRefused) {
  const platform::testing::ScopedTemporaryDirectory dir;
  // The file exists and is JSON, but an item name is a number. This is refused with status 1,
  // where a missing note file is a usage error.
  const std::string mail = WriteTestFile(dir.Path(), "mail.json", R"({"items": [{"name": 5}]})");
  const RunResult run = ToNotice({"--note", mail, (kExamples / "invitation.kvt").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // The message names the note file, so the refusal is not mistaken for a fault in the KVT input.
  EXPECT_NE(run.err.find("mail.json"), std::string::npos) << run.err;
}

TEST(ToNoticeTest, Help) {
  // Called without the prefix, because `--help` needs no zone or input.
  const RunResult run = RunKvtconv({"to-notice", "--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("Usage: kvtconv to-notice"), std::string::npos);
}

}  // namespace
}  // namespace kvtconv::testing

// kvtconv decode and encode, run as the separate program they are: outputs, exit statuses and
// the one line on standard error that says why an input was refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "cli/kvtconv_run.h"
#include "cli/decomposed_message_json.h"
#include "kvt_format/generated_messages.h"
#include "kvt_format/kvt_writer.h"
#include "platform/velto_api.h"
#include "support/source_paths.h"
#include "support/temporary_directory.h"

namespace kvtconv {
namespace {

using testing::ReadFileBytes;
using testing::RunKvtconv;
using testing::RunResult;
using testing::WriteTestFile;

class DecodeEncodeTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ResetPlatform(); }

  // A text as the writer makes it, with items, continuation lines and letters of code page 1252.
  static std::string WriterText(uint32_t seed) {
    kvt::testing::MessageGenerator generator(seed);
    auto message = generator.Message();
    return *kvt::KvtComposeKvt(*message);
  }

  std::string Write(std::string_view name, std::string_view bytes) const {
    return WriteTestFile(dir_.Path(), name, bytes);
  }

  platform::testing::ScopedTemporaryDirectory dir_;
};

// One line on standard error, nothing on standard output.
void ExpectRefusal(const RunResult& run, int status, const std::string& part) {
  EXPECT_EQ(run.status, status);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
}

TEST_F(DecodeEncodeTest, EncodeOfDecodeGivesBackTheWritersText) {
  for (uint32_t seed : {3u, 11u, 42u}) {
    const std::string text = WriterText(seed);
    const std::string file = Write("invite.kvt", text);

    RunResult decoded = RunKvtconv({"decode", file});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.err, "");
    const auto json = MessageJson::parse(decoded.out);
    EXPECT_EQ(json["codePage"], 1252);
    EXPECT_EQ(decoded.out.substr(0, 4), "{\n  ");  // indented by two spaces

    RunResult encoded = RunKvtconv({"encode"}, decoded.out);  // from standard input
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_EQ(encoded.out, text);
  }
}

TEST_F(DecodeEncodeTest, ShowsTextsInUtf8AndWritesThemInTheNativeCodePage) {
  const std::string text =
      "0::0|1|400158896\r\n50::1252\r\n24:4:Caf\xE9\r\n2::0\r\n1::\r\n";
  RunResult decoded = RunKvtconv({"decode", "-"}, text);
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_EQ(MessageJson::parse(decoded.out)["fields"][0]["value"], "Caf\xC3\xA9");
  EXPECT_EQ(RunKvtconv({"encode"}, decoded.out).out, text);

  // In code page 850 the same letter is byte 0x82, and the text says so.
  RunResult encoded = RunKvtconv({"encode", "--native-code-page", "850"}, decoded.out);
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  EXPECT_EQ(encoded.out, "0::0|1|400158896\r\n50::850\r\n24:4:Caf\x82\r\n2::0\r\n1::\r\n");
  RunResult again = RunKvtconv({"decode", "--native-code-page=850"}, encoded.out);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(MessageJson::parse(again.out)["fields"][0]["value"], "Caf\xC3\xA9");
}

TEST_F(DecodeEncodeTest, RefusesAnUnreadableTextNamingTheLine) {
  struct Case {
    const char* text;
    const char* line;
  };
  const Case cases[] = {
      {"0::0|1|400158896\r\n50::1252\r\n2::33\r\n1::\r\n", "line 3"},
      {"Subject: hello\r\n0::0|1|400158896\r\n7:3:abc\r\n", "line 3"},
      {"0::0|1|400158896\r\n1::\r\n", "line 2"},
      {"0::0|1|400158896\r\n20::\r\n24::x\r\n21::\r\n36::\r\n", "line 5"},
  };
  for (const auto& c : cases) {
    ExpectRefusal(RunKvtconv({"decode", Write("bad.kvt", c.text)}), 1, c.line);
  }
  ExpectRefusal(RunKvtconv({"decode"}, "no KVT text here\r\n"), 1, "not a readable KVT message");
}

TEST_F(DecodeEncodeTest, RefusesATextThatJsonCannotShow) {
  const std::string text = "0::0|1|400158896\r\n24:2:A\x81\r\n2::0\r\n1::\r\n";
  ExpectRefusal(RunKvtconv({"decode"}, text), 1, "fields[0] (KVT_SUBJECT)");
}

TEST_F(DecodeEncodeTest, RefusesBadJsonNamingTheFault) {
  struct Case {
    const char* json;
    const char* part;
  };
  const Case cases[] = {
      {"{\"type\": 0,", "not JSON: parse error at line 1"},
      {R"({"type": 0, "fields": [{"keyword": 24, "value": 5}], "items": []})",
       "fields[0] (KVT_SUBJECT) value: expected a string, not number"},
      {R"({"type": 0, "fields": [], "items": [{"fields": []}]})",
       R"(items[0]: missing key "itemType")"},
      {R"({"type": 0, "fields": [{"keyword": 99, "value": null}], "items": []})",
       "unknown keyword 99"},
      {R"({"type": 0, "fields": [{"keyword": 50, "value": 1252}], "items": []})",
       "which a field cannot store"},
  };
  for (const auto& c : cases) {
    ExpectRefusal(RunKvtconv({"encode", Write("bad.json", c.json)}), 1, c.part);
  }
}

// The writer writes no line for an empty text of a keyword it splits ("25::" decodes to one):
// encode writes exactly that, and says which field is not in the text.
TEST_F(DecodeEncodeTest, AnEmptySplitTextIsWrittenAsNoLineWithAWarning) {
  const std::string json = R"({"type": 0, "fields": [{"keyword": 3, "value": {"name": "K",
      "personKind": 0, "personFlags": 0, "entryType": 0}}], "items": [{"itemType": 1,
      "fields": [{"keyword": 25, "value": ""}, {"keyword": 24, "value": "Budget"}]}]})";
  RunResult run = RunKvtconv({"encode", Write("empty.json", json)});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("25:"), std::string::npos);
  EXPECT_NE(run.out.find("\r\n24:6:Budget\r\n"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("warning: items[0].fields[0] (KVT_BODY): an empty text of this keyword "
                         "is written as no line at all"),
            std::string::npos)
      << run.err;
}

TEST_F(DecodeEncodeTest, UsageErrorsAndUnreadableFilesGiveStatus2) {
  const std::string missing = (std::filesystem::path(dir_.Path()) / "missing.kvt").string();
  for (const char* command : {"decode", "encode"}) {
    EXPECT_EQ(RunKvtconv({command, missing}).status, 2);
    EXPECT_EQ(RunKvtconv({command, dir_.Path()}).status, 2);  // a directory
    EXPECT_EQ(RunKvtconv({command, "--frobnicate"}).status, 2);
    EXPECT_EQ(RunKvtconv({command, "--native-code-page", "12"}).status, 2);
    EXPECT_EQ(RunKvtconv({command, "--native-code-page"}).status, 2);
    EXPECT_EQ(RunKvtconv({command, "a.kvt", "b.kvt"}).status, 2);
    RunResult help = RunKvtconv({command, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find(std::string("Usage: kvtconv ") + command), std::string::npos);
  }
}

// The writer writes a repeat rule with count 1, whatever the rule held.
void CountRepeatRulesAsWritten(MessageJson& json) {
  auto fix = [](MessageJson& fields) {
    for (auto& field : fields) {
      if (field["keyword"] == kvt::KVT_REPEATALGORITHM) field["value"]["count"] = 1;
    }
  };
  fix(json["fields"]);
  for (auto& item : json["items"]) fix(item["fields"]);
}

// Every bundled example that can be read: its JSON encodes into a text that decodes into the
// same message (the code page aside: a composed text declares the native one), and that text
// is a fixed point of decode and encode. An example in the writer's form (CR LF line ends, a
// message that writing does not change) comes back byte for byte.
TEST_F(DecodeEncodeTest, BundledExamplesComeBack) {
  const std::filesystem::path examples = std::filesystem::path(KVT_SOURCE_DIR) / "examples/kvt";
  if (!std::filesystem::is_directory(examples)) GTEST_SKIP() << "no examples";
  for (const auto& entry : std::filesystem::directory_iterator(examples)) {
    if (entry.path().extension() != ".kvt") continue;
    SCOPED_TRACE(entry.path().filename().string());
    RunResult decoded = RunKvtconv({"decode", entry.path().string()});
    if (decoded.status != 0) continue;  // examples of refused texts
    RunResult encoded = RunKvtconv({"encode"}, decoded.out);
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    RunResult redecoded = RunKvtconv({"decode"}, encoded.out);
    ASSERT_EQ(redecoded.status, 0) << redecoded.err;
    EXPECT_EQ(RunKvtconv({"encode"}, redecoded.out).out, encoded.out);

    auto original = MessageJson::parse(decoded.out);
    auto written = MessageJson::parse(redecoded.out);
    original.erase("codePage");
    written.erase("codePage");
    const bool unchanged = original == written;
    CountRepeatRulesAsWritten(original);
    EXPECT_EQ(original, written);

    const std::string example = ReadFileBytes(entry.path());
    const bool crLfOnly = example.find("\n\r") == std::string::npos &&
                          std::count(example.begin(), example.end(), '\n') ==
                              std::count(example.begin(), example.end(), '\r');
    if (unchanged && crLfOnly) {
      EXPECT_EQ(encoded.out, example);
    }
  }
}

}  // namespace
}  // namespace kvtconv

// kvtconv to-ics and from-ics as separate runs: output, exit status, standard error, the store.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/kvtconv_run.h"
#include "support/source_paths.h"
#include "support/temporary_directory.h"

namespace kvtconv::testing {
namespace {

using Json = nlohmann::json;
using TempDir = platform::testing::ScopedTemporaryDirectory;
namespace fs = std::filesystem;

const fs::path kExamples = fs::path(KVT_SOURCE_DIR) / "examples";

class IcsCommands : public ::testing::Test {
 protected:
  RunResult Run(const std::string& command, std::vector<std::string> args,
                std::string_view input = {}) {
    args.insert(args.begin(), {command, "--time-zone", "Europe/Berlin", "--state", State()});
    return RunKvtconv(args, input);
  }
  std::string State() const { return (fs::path(dir_.Path()) / "bridge.sqlite").string(); }
  // A property's whole line, folds joined.
  std::string Line(const std::string& folded, const std::string& name) {
    const std::string text = Unfolded(folded);
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find("\r\n", at);
      if (end == std::string::npos) end = text.size();
      if (text.compare(at, name.size() + 1, name + ":") == 0) return text.substr(at, end - at);
      at = end + 2;
    }
    return "";
  }
  static std::string Unfolded(std::string text) {
    for (std::size_t at; (at = text.find("\r\n ")) != std::string::npos;) text.erase(at, 3);
    return text;
  }
  TempDir dir_;
};

constexpr const char* kForeignInvitation =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Client//EN\r\nMETHOD:REQUEST\r\n"
    "BEGIN:VEVENT\r\nUID:040000008200E00074C5B7101A82E00800000000@client.example\r\n"
    "DTSTAMP:20261201T080000Z\r\nDTSTART:20261217T093000Z\r\nDTEND:20261217T103000Z\r\n"
    "SUMMARY:Customer workshop\r\nORGANIZER;CN=Lena Hofmann:mailto:lena@client.example\r\n"
    "ATTENDEE;CN=Karl Lind;PARTSTAT=NEEDS-ACTION:mailto:karl@acme.example\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";

// A foreign invitation taken in, answered on the KVT side with a type 9 reply built from its
// text, and sent back: the reply carries the invitation's UID. Three separate runs share only
// the store.
TEST_F(IcsCommands, ReplyToAForeignInvitationCarriesItsUid) {
  RunResult taken = Run("from-ics", {}, kForeignInvitation);
  ASSERT_EQ(taken.status, 0) << taken.err;

  RunResult decoded = RunKvtconv({"decode"}, taken.out);
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  Json reply = Json::parse(decoded.out);
  reply["type"] = 9;
  for (auto& field : reply["fields"]) {
    // Karl has no address-book entry: his name is the one the invitation gave him.
    if (field["keyword"] == 3) field["value"]["name"] = "Karl Lind <karl@acme.example>";
  }
  RunResult encoded = RunKvtconv({"encode"}, reply.dump());
  ASSERT_EQ(encoded.status, 0) << encoded.err;

  RunResult sent = Run("to-ics", {}, encoded.out);
  ASSERT_EQ(sent.status, 0) << sent.err;
  EXPECT_EQ(Line(sent.out, "METHOD"), "METHOD:REPLY");
  EXPECT_EQ(Line(sent.out, "UID"), "UID:040000008200E00074C5B7101A82E00800000000@client.example");
  EXPECT_NE(Unfolded(sent.out).find("PARTSTAT=ACCEPTED;X-KVT-KIND=0:mailto:karl@acme.example"),
            std::string::npos)
      << sent.out;

  // Without the store the reply gets a UID of its own.
  RunResult elsewhere = RunKvtconv({"to-ics", "--time-zone", "Europe/Berlin", "--state",
                                    (fs::path(dir_.Path()) / "other.sqlite").string()},
                                   encoded.out);
  EXPECT_TRUE(Line(elsewhere.out, "UID").starts_with("UID:kvt-")) << elsewhere.out;
}

// A client's invitation with a Cyrillic topic and a Japanese attendee on a 1252 system: from-ics
// writes the KVT text in UTF-8 (it names code page 65001) instead of refusing it; to-ics reads it
// back; decode shows it where the native code page holds it and refuses it, naming the line,
// where it does not.
TEST_F(IcsCommands, ATextTheNativeCodePageCannotHoldTravelsInUtf8) {
  std::string invitation = kForeignInvitation;
  const std::string topic = "\xD0\x92\xD0\xBE\xD1\x80\xD0\xBA\xD1\x88\xD0\xBE\xD0\xBF";
  const std::string name = "\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E";
  invitation.replace(invitation.find("Customer workshop"), 17, topic);
  invitation.replace(invitation.find("CN=Karl Lind"), 12, "CN=" + name);
  const RunResult kvt = Run("from-ics", {"--native-code-page", "1252", "-"}, invitation);
  ASSERT_EQ(kvt.status, 0) << kvt.err;
  EXPECT_NE(kvt.out.find("\r\n50::65001\r\n"), std::string::npos) << kvt.out;

  const RunResult ics = Run("to-ics", {"--native-code-page", "1252", "-"}, kvt.out);
  ASSERT_EQ(ics.status, 0) << ics.err;
  EXPECT_EQ(Line(ics.out, "SUMMARY"), "SUMMARY:" + topic);
  EXPECT_NE(Unfolded(ics.out).find("ATTENDEE;CN=" + name + ";"), std::string::npos) << ics.out;
  EXPECT_EQ(Run("from-ics", {"--native-code-page", "1252", "-"}, ics.out).out, kvt.out);

  const RunResult shown = RunKvtconv({"decode", "--native-code-page", "65001", "-"}, kvt.out);
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(Json::parse(shown.out).at("items").at(0).at("fields").at(0).at("value"), topic);
  const RunResult refused = RunKvtconv({"decode", "--native-code-page", "1252", "-"}, kvt.out);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("line"), std::string::npos) << refused.err;
}

TEST_F(IcsCommands, KvtBornUidIsTheSameEveryTime) {
  const std::string invitation = (kExamples / "kvt" / "invitation.kvt").string();
  RunResult first = Run("to-ics", {invitation});
  RunResult second = RunKvtconv({"to-ics", "--time-zone", "Europe/Berlin", "--state",
                                 (fs::path(dir_.Path()) / "b.sqlite").string(), invitation});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(Line(first.out, "UID"), "UID:kvt-20261201T093015-20261215T100000-Karl%20Lind");
  EXPECT_EQ(Line(first.out, "UID"), Line(second.out, "UID"));
  EXPECT_EQ(first.out.find("\n") - 1, first.out.find("\r\n"));  // CR LF
}

TEST_F(IcsCommands, ExitStatusesAndMessages) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;  // a part of standard error
  } cases[] = {
      {"no VEVENT",
       {"from-ics"},
       "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n",
       1,
       "kvtconv: the iCalendar object holds no VEVENT\n"},
      {"a refusal names its line as the module's failures do",
       {"from-ics"},
       "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REFRESH\r\nBEGIN:VEVENT\r\nUID:a\r\n"
       "END:VEVENT\r\nEND:VCALENDAR\r\n",
       1,
       "kvtconv: METHOD:REFRESH has no KVT message type (line 3)\n"},
      {"unreadable KVT", {"to-ics"}, "not a KVT text", 1, "KVT_BODYBEGIN"},
      {"unknown option", {"to-ics", "--log-level", "3"}, "", 2, "unknown option"},
      {"--uid is for from-ics", {"to-ics", "--uid", "x"}, "", 2, "unknown option"},
      {"--for-outside is for to-ics", {"from-ics", "--for-outside"}, "", 2, "unknown option"},
      {"missing file", {"from-ics", "/nonexistent/file.ics"}, "", 2, "/nonexistent/file.ics"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args(c.args.begin() + 1, c.args.end());
    RunResult result = Run(c.args.front(), args, c.input);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
}

TEST_F(IcsCommands, AStoreThatCannotBeOpenedIsExitOne) {
  RunResult result = RunKvtconv({"from-ics", "--state", dir_.Path()}, kForeignInvitation);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("cannot be opened"), std::string::npos) << result.err;
  EXPECT_TRUE(result.out.empty());
}

TEST_F(IcsCommands, WarningsGoToStandardError) {
  // A meeting of eight months: longer than KVT's duration holds, cut with a warning.
  std::string text = kForeignInvitation;
  text.replace(text.find("DTEND:20261217T103000Z"), 22, "DTEND:20270817T103000Z");
  RunResult result = Run("from-ics", {}, text);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("kvtconv: warning: a duration of "), std::string::npos) << result.err;
}

// Only kvtconv's own lines reach standard error, even for input libical cannot wholly read: its
// warnings, and for a refused input (khal's zone name with no rule for summer time) one reason.
TEST_F(IcsCommands, StandardErrorHoldsOnlyTheToolsWarnings) {
  const fs::path samples = fs::path(KVT_SHARED_DIR) / "ical-samples";
  const struct {
    const char* name;
    int status;
  } cases[] = {{"rfc5546-4.2.1-request.ics", 0},
               {"rfc5546-4.2.9-cancel.ics", 0},
               {"khal-tz-unknown-name.ics", 1},
               {"bad-fold-utf8-split.ics", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult result = Run("from-ics", {(samples / c.name).string()});
    EXPECT_EQ(result.status, c.status) << result.err;
    std::size_t reasons = 0;
    for (std::size_t at = 0; at < result.err.size(); at = result.err.find('\n', at) + 1) {
      if (result.err.compare(at, 18, "kvtconv: warning: ") == 0) continue;
      EXPECT_EQ(result.err.compare(at, 9, "kvtconv: "), 0) << result.err;
      ++reasons;
    }
    EXPECT_EQ(reasons, c.status == 0 ? 0u : 1u) << result.err;
  }
}

TEST_F(IcsCommands, HelpNamesTheOptions) {
  for (const char* command : {"to-ics", "from-ics"}) {
    RunResult result = RunKvtconv({command, "--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("--state FILE"), std::string::npos);
    EXPECT_EQ(result.out.find("--uid") != std::string::npos, std::string(command) == "from-ics");
    EXPECT_EQ(result.out.find("--for-outside") != std::string::npos,
              std::string(command) == "to-ics");
  }
  EXPECT_NE(RunKvtconv({"--help"}).out.find("from-ics"), std::string::npos);
}

}  // namespace
}  // namespace kvtconv::testing

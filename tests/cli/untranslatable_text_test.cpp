// Texts that the native code page cannot hold, or bytes that are no character of it, run through
// both entry points as a host runs them: nothing is substituted, the conversion fails (result 2)
// and the detail log names the item.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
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
namespace fs = std::filesystem;

const fs::path kExamples = fs::path(KVT_SOURCE_DIR) / "examples";

bool LogHas(const Json& output, const std::string& text) {
  const auto& log = output.at("log");
  return std::any_of(log.begin(), log.end(), [&](const Json& line) {
    return line.get<std::string>().find(text) != std::string::npos;
  });
}

// ---- Notice to KVT.

struct NoticeCase {
  const char* name;
  const char* codePage;
  const char* item;        // the notice or address-book item changed
  const char* value;       // its new text
  const char* loggedItem;  // the item the log line names
  const char* failedItem;  // the notice item the failure record names
};

void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

class UntranslatableNotice : public ::testing::TestWithParam<NoticeCase> {};

// The notice item (or, for "KalveroAgentName", Anna Berg's address-book entry) set to the text.
void SetText(Json& notice, Json& book, const NoticeCase& c) {
  if (std::string(c.item) == "KalveroAgentName") {
    book["$Users"][0]["KalveroAgentName"] = c.value;
    return;
  }
  const bool chair = std::string(c.item) == "Chair";
  if (std::string(c.item) == "DELEGEE") {
    // A delegation: the delegate is named where other replies give their reason.
    for (auto& item : notice["items"]) {
      if (item["name"] == "NoticeType") item["value"] = "D";
    }
    notice["items"].push_back({{"name", "DELEGEE"}, {"type", "text"}, {"value", c.value}});
    return;
  }
  for (auto& item : notice["items"]) {
    const std::string name = item["name"];
    if (name == c.item || (chair && (name == "Principal" || name == "From"))) {
      item["value"] = c.value;
    }
  }
}

// The log line of the failure record: "reason: WHY (STEP, ITEM)".
std::string ReasonLine(const Json& output) {
  for (const auto& line : output.at("log")) {
    const std::string text = line.get<std::string>();
    if (text.find("reason: ") != std::string::npos) return text;
  }
  return {};
}

TEST_P(UntranslatableNotice, FailsNamingTheItem) {
  const NoticeCase& c = GetParam();
  Json notice = Json::parse(ReadFileBytes(kExamples / "notices/invitation.json"));
  Json book = Json::parse(ReadFileBytes(kExamples / "address-book.json"));
  SetText(notice, book, c);
  platform::testing::ScopedTemporaryDirectory dir;
  const std::string kvtOut = (fs::path(dir.Path()) / "out.kvt").string();
  const RunResult run = RunKvtconv(
      {"to-kvt", "--time-zone", "Europe/Berlin", "--log-level", "3", "--native-code-page",
       c.codePage, "--address-book", WriteTestFile(dir.Path(), "book.json", book.dump()),
       "--kvt-out", kvtOut, WriteTestFile(dir.Path(), "notice.json", notice.dump())});
  EXPECT_EQ(run.status, 1) << run.err;
  const Json output = Json::parse(run.out);
  EXPECT_EQ(output.at("result"), 2);
  EXPECT_EQ(output.at("mail"), Json::array());
  EXPECT_FALSE(fs::exists(kvtOut));
  EXPECT_TRUE(LogHas(output, std::string("cannot translate item ") + c.loggedItem +
                                 " to the native character set"))
      << output.at("log").dump(1);
  EXPECT_NE(ReasonLine(output).find(std::string(", ") + c.failedItem + ")"), std::string::npos)
      << ReasonLine(output);
}

std::vector<NoticeCase> NoticeCases() {
  std::vector<NoticeCase> cases;
  for (const char* codePage : {"1252", "1251", "850"}) {
    cases.push_back(
        {"Topic", codePage, "Topic", "\xE4\xBC\x9A\xE8\xAD\xB0 planning", "Topic", "Topic"});
    cases.push_back(
        {"Chair", codePage, "Chair", "CN=\xE5\xB1\xB1\xE7\x94\xB0/O=Acme", "Chair", "Chair"});
    // The agent's name is no item of the notice: the record names the recipient it serves.
    cases.push_back({"Agent", codePage, "KalveroAgentName",
                     "\xE5\xB1\xB1\xE7\x94\xB0/Calendar/Acme", "KalveroAgentName", "Recipients"});
    cases.push_back({"Delegee", codePage, "DELEGEE", "CN=\xE5\xB1\xB1\xE7\x94\xB0/O=Acme",
                     "DELEGEE", "DELEGEE"});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(CodePages, UntranslatableNotice, ::testing::ValuesIn(NoticeCases()),
                         [](const auto& info) {
                           return std::string(info.param.name) + "In" + info.param.codePage;
                         });

// ---- KVT to notice.

// "K:LENGTH:VALUE" and a line end.
std::string Line(int keyword, const std::string& value) {
  return std::to_string(keyword) + ":" + std::to_string(value.size()) + ":" + value + "\r\n";
}

// An invitation whose topic and one attendee's name are the texts given.
std::string Invitation(const std::string& codePage, const std::string& topic,
                       const std::string& attendee) {
  return "0::0|1|400158896\r\n50::" + codePage + "\r\n" + Line(3, "Karl Lind|0|0|0||||||") +
         "2::0\r\n20::\r\n22::1\r\n" + Line(25, topic) + "27::15122026991000\r\n29::90\r\n" +
         Line(23, "Karl Lind|0112202699|0930150000|15122026991000") +
         Line(31, "Karl Lind|1|2|0|calsrv1|/users/klind|kal-agent/Calendar/Acme|||") +
         Line(31, attendee + "|2|0|2||||||") + "40::0\r\n21::\r\n1::\r\n";
}

struct KvtCase {
  const char* name;
  const char* codePage;
  std::string topic;
  std::string attendee;
  const char* loggedItem;
};

void PrintTo(const KvtCase& c, std::ostream* os) { *os << c.name; }

class UntranslatableKvt : public ::testing::TestWithParam<KvtCase> {};

TEST_P(UntranslatableKvt, FailsNamingTheItem) {
  const KvtCase& c = GetParam();
  const RunResult run = RunKvtconv({"to-notice", "--time-zone", "Europe/Berlin", "--log-level", "3",
                                    "--native-code-page", c.codePage, "-"},
                                   Invitation(c.codePage, c.topic, c.attendee));
  EXPECT_EQ(run.status, 1) << run.err;
  const Json output = Json::parse(run.out);
  EXPECT_EQ(output.at("result"), 2);
  EXPECT_TRUE(LogHas(output, std::string("cannot translate item ") + c.loggedItem +
                                 " to the platform character set"))
      << output.at("log").dump(1);
}

std::vector<KvtCase> KvtCases() {
  const std::string good = "Anna Berg/Sales/Acme";
  const std::string topic = "Budget review";
  std::vector<KvtCase> cases;
  for (const char* undefined : {"\x81", "\x8D", "\x8F", "\x90", "\x9D"}) {
    cases.push_back(
        {"Topic", "1252", "Budget " + std::string(undefined) + " review", good, "Topic"});
    cases.push_back({"Attendee", "1252", topic,
                     "Anna " + std::string(undefined) + " Berg/Sales/Acme", "RequiredAttendees"});
  }
  cases.push_back({"TopicCutSequence", "65001", "Budget \xE6 review", good, "Topic"});
  cases.push_back({"TopicStrayContinuation", "65001", "Budget \x80 review", good, "Topic"});
  cases.push_back(
      {"AttendeeCutSequence", "65001", topic, "Anna \xE6 Berg/Sales/Acme", "RequiredAttendees"});
  cases.push_back(
      {"AttendeeOverlong", "65001", topic, "Anna \xC0\xA0 Berg/Sales/Acme", "RequiredAttendees"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Bytes, UntranslatableKvt, ::testing::ValuesIn(KvtCases()),
                         [](const auto& info) {
                           const auto& c = info.param;
                           const std::string name = c.name;
                           if (std::string(c.codePage) != "1252") return name + "In65001";
                           const std::string& text = name == "Topic" ? c.topic : c.attendee;
                           const auto byte = static_cast<unsigned char>(text[text.find(' ') + 1]);
                           return name + "Byte" + std::to_string(byte);
                         });

// The same invitation with texts the code page holds converts: the failure above is the
// character's, not the message's.
TEST(TranslatableKvtTest, TheSameInvitationConverts) {
  for (const char* codePage : {"1252", "65001"}) {
    const RunResult run = RunKvtconv(
        {"to-notice", "--time-zone", "Europe/Berlin", "--native-code-page", codePage, "-"},
        Invitation(codePage, "Budget review", "Anna Berg/Sales/Acme"));
    EXPECT_EQ(run.status, 0) << codePage << ": " << run.err;
  }
}

}  // namespace
}  // namespace kvtconv::testing

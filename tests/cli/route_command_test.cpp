// kvtconv route as a separate run: the JSON it prints, every envelope recipient in one delivery
// or replaced by their agent, and its exit status.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "cli/kvtconv_run.h"
#include "support/row_name.h"
#include "support/source_paths.h"
#include "support/temporary_directory.h"

namespace kvtconv::testing {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// The source tree's examples directory holds the address book and the mail files these tests read.
const fs::path kExamples = fs::path(KVT_SOURCE_DIR) / "examples";

// Each test gets its own temporary directory, so every run starts with no store left by another
// test.
class RouteCommand : public ::testing::Test {
 protected:
  // The command and its fixed options go first and the test's arguments follow, so the mail file
  // the test names last stays the last argument. Nothing is fed to standard input.
  RunResult Route(std::vector<std::string> args) {
    args.insert(args.begin(), {"route", "--time-zone", "Europe/Berlin", "--address-book",
                               (kExamples / "address-book.json").string(), "--state",
                               (fs::path(dir_.Path()) / "bridge.sqlite").string()});
    return RunKvtconv(args);
  }
  std::string Mail(const std::string& name) { return (kExamples / "mail" / name).string(); }
  platform::testing::ScopedTemporaryDirectory dir_;
};

// One outside recipient and two internal ones: the outside one gets the mail as it came, and the
// two internal ones are replaced by a single converted delivery to the agent named in the address
// book.
TEST_F(RouteCommand, MixedRecipientsOfAnImipRequest) {
  const RunResult run =
      Route({"--sender", "lena.hofmann@acme.example", "--recipient", "anna.berg@acme.example",
             "--recipient", "sam.lee@partner.example", "--recipient", "jonas.falk@acme.example",
             "--trust-unauthenticated", Mail("imip-request.eml")});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json out = Json::parse(run.out);
  ASSERT_EQ(out["deliveries"].size(), 2u);
  EXPECT_EQ(out["deliveries"][0]["recipients"], Json::array({"sam.lee@partner.example"}));
  EXPECT_EQ(out["deliveries"][0]["converted"], false);
  // The unconverted delivery must be byte for byte the mail file, so comparison is with the file's
  // raw content.
  EXPECT_EQ(out["deliveries"][0]["message"], ReadFileBytes(Mail("imip-request.eml")));
  EXPECT_EQ(out["deliveries"][1]["recipients"], Json::array({"kal-agent@acme.example"}));
  EXPECT_EQ(out["deliveries"][1]["converted"], true);
  const std::string converted = out["deliveries"][1]["message"];
  // The converted mail carries its KVT text as an attachment with that file name.
  EXPECT_NE(converted.find("filename=\"c:kalbook.kvt\""), std::string::npos);
  EXPECT_TRUE(out["log"].is_array());
  EXPECT_FALSE(out["log"].empty());
}

// An empty sender with no trust option: nothing proves the From, so the request passes unconverted
// and the first log line gives the reason.
TEST_F(RouteCommand, WithoutTrustAnUnauthenticatedRequestGoesOnAsItCame) {
  const RunResult run =
      Route({"--sender", "", "--recipient", "anna.berg@acme.example", Mail("imip-request.eml")});
  ASSERT_EQ(run.status, 0) << run.err;
  const Json out = Json::parse(run.out);
  ASSERT_EQ(out["deliveries"].size(), 1u);
  EXPECT_EQ(out["deliveries"][0]["converted"], false);
  EXPECT_NE(out["log"][0].get<std::string>().find("not authenticated"), std::string::npos);
}

// The envelope facts and trust settings a mail server and kvtgate.conf would give, on the
// command line: who may speak as Lena, the organizer of the example request.
struct Proof {
  // name labels the row, args are appended after the fixed envelope, and converted is the expected
  // outcome.
  const char* name;
  std::vector<std::string> args;
  bool converted;
};

// The same fixture is reused, so every row gets its own store and the same fixed options.
class RouteEnvelope : public RouteCommand, public ::testing::WithParamInterface<Proof> {};

// The sender and one internal recipient are fixed, so only the proof options differ between rows.
// The mail file goes last.
TEST_P(RouteEnvelope, ConvertsOnlyForAProvenFrom) {
  std::vector<std::string> args = {"--sender", "lena.hofmann@acme.example", "--recipient",
                                   "anna.berg@acme.example"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  args.push_back(Mail("imip-request.eml"));
  const RunResult run = Route(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const Json out = Json::parse(run.out);
  ASSERT_EQ(out["deliveries"].size(), 1u) << run.out;
  EXPECT_EQ(out["deliveries"][0]["converted"], GetParam().converted) << out["log"].dump();
}

// Rows: an authserv id converts only when it matches exactly; a login that is not the From's
// blocks conversion even with the trusted server's pass; a client address converts when it is in a
// comma-separated trusted list; a loopback client with "local" trusted does not convert.
INSTANTIATE_TEST_SUITE_P(
    Options, RouteEnvelope,
    ::testing::Values(
        Proof{"the trusted server's pass", {"--trusted-authserv-id", "mail.acme.example"}, true},
        Proof{"another server's pass", {"--trusted-authserv-id", "mx.acme.example"}, false},
        Proof{"the login of the From", {"--sasl-login", "lhofmann"}, true},
        Proof{"the login of a colleague",
                 {"--sasl-login=aberg", "--trusted-authserv-id", "mail.acme.example"},
                 false},
        Proof{"a trusted host",
                 {"--client-address", "192.0.2.25", "--trusted-hosts", "192.0.2.1, 192.0.2.25"},
                 true},
        Proof{"a loopback client with local trusted",
                 {"--client-address", "127.0.0.1", "--trusted-hosts", "local"},
                 false}),
    kvt::testing::RowName{});

struct Usage {
  const char* name;
  std::vector<std::string> args;
};

class RouteUsage : public RouteCommand, public ::testing::WithParamInterface<Usage> {};

// The "MAIL" placeholder becomes a readable mail, so only the named option error is in play. Each
// error must give status 2, empty output and a message naming kvtconv. An empty sender alone is
// accepted, while an empty recipient is not.
TEST_P(RouteUsage, IsExitStatusTwoWithAMessage) {
  std::vector<std::string> args = GetParam().args;
  for (std::string& arg : args) {
    if (arg == "MAIL") arg = Mail("plain.eml");
  }
  const RunResult run = Route(args);
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.out.empty());
  EXPECT_NE(run.err.find("kvtconv"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, RouteUsage,
    ::testing::Values(Usage{"no sender", {"--recipient", "a@b.example", "MAIL"}},
                      Usage{"no recipient", {"--sender", "a@b.example", "MAIL"}},
                      Usage{"empty recipient", {"--sender", "", "--recipient", "", "MAIL"}},
                      Usage{"login without a value",
                            {"--sender", "", "--recipient", "a@b.example", "--sasl-login", "",
                             "MAIL"}},
                      Usage{"unknown option",
                            {"--sender", "", "--recipient", "a@b.example", "--observe", "MAIL"}},
                      Usage{"unreadable file",
                            {"--sender", "", "--recipient", "a@b.example", "/nonexistent.eml"}},
                      Usage{"unreadable settings",
                            {"--settings", "/nonexistent/kvtgate.conf", "--sender", "",
                             "--recipient", "a@b.example", "MAIL"}}),
    kvt::testing::RowName{});

// route --settings decides as the daemon of that kvtgate.conf would, and leaves its store as it is.
class RouteWithSettings : public ::testing::Test {
 protected:
  // The same kvtgate.conf is rewritten on each call. It gives the address book, time zone and
  // daemon store, then appends the row's own lines. Only --settings precedes the caller's
  // arguments.
  RunResult Route(const std::string& settings, std::vector<std::string> args) {
    const std::string file = WriteTestFile(dir_.Path(), "kvtgate.conf",
                                           "address_book = " +
                                               (kExamples / "address-book.json").string() +
                                               "\ntime_zone = Europe/Berlin\nstore = " +
                                               Store() + "\n" + settings);
    args.insert(args.begin(), {"route", "--settings", file});
    return RunKvtconv(args);
  }
  // The store lies in a "live" folder the test never creates, so its existence afterwards means
  // route created it.
  std::string Store() const { return (fs::path(dir_.Path()) / "live" / "gateway.sqlite").string(); }
  static std::string Mail(const std::string& name) { return (kExamples / "mail" / name).string(); }
  // The caller's options go first, then the envelope and the request mail last.
  static std::vector<std::string> RequestTo(std::vector<std::string> args) {
    args.insert(args.end(), {"--sender", "lena.hofmann@acme.example", "--recipient",
                             "anna.berg@acme.example", Mail("imip-request.eml")});
    return args;
  }
  // Any converted delivery counts. Output that is not JSON makes parse throw and fails the test.
  static bool Converted(const RunResult& run) {
    const Json out = Json::parse(run.out);
    for (const auto& delivery : out["deliveries"]) {
      if (delivery["converted"] == true) return true;
    }
    return false;
  }
  platform::testing::ScopedTemporaryDirectory dir_;
};

// Without --state, the run converts yet leaves the daemon's store uncreated. With --state, the
// named file is written and the daemon's store is still absent.
TEST_F(RouteWithSettings, TheDaemonsStoreIsOnlyReadUnlessStateNamesOne) {
  const RunResult run = Route("trusted_authserv_id = mail.acme.example\n", RequestTo({}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Converted(run)) << run.out;
  EXPECT_FALSE(fs::exists(Store())) << "route made the daemon's store";

  const std::string own = (fs::path(dir_.Path()) / "own.sqlite").string();
  const RunResult written =
      Route("trusted_authserv_id = mail.acme.example\n", RequestTo({"--state", own}));
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_TRUE(fs::exists(own));
  EXPECT_FALSE(fs::exists(Store()));
}

struct SettingsRow {
  const char* name;
  const char* settings;
  std::vector<std::string> options;
  bool converted;
};

class RouteSettingsRows : public RouteWithSettings,
                          public ::testing::WithParamInterface<SettingsRow> {};

TEST_P(RouteSettingsRows, DecideAsTheDaemonWould) {
  const RunResult run = Route(GetParam().settings, RequestTo(GetParam().options));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Converted(run), GetParam().converted) << run.out;
}

// Rows: a command-line option outweighs the file's value; observe = yes stops conversion despite a
// trusted pass; an allow list that leaves out the sender's domain stops it; a trusted host from
// the file converts only for that exact client address.
INSTANTIATE_TEST_SUITE_P(
    Rows, RouteSettingsRows,
    ::testing::Values(
        SettingsRow{"trusted authserv id", "trusted_authserv_id = mail.acme.example\n", {}, true},
        SettingsRow{"no trusted authserv id", "", {}, false},
        SettingsRow{"the option overrides the file", "trusted_authserv_id = mx.other.example\n",
                    {"--trusted-authserv-id", "mail.acme.example"}, true},
        SettingsRow{"observe mode",
                    "trusted_authserv_id = mail.acme.example\nobserve = yes\n", {}, false},
        SettingsRow{"allow list without the sender",
                    "trusted_authserv_id = mail.acme.example\nallow = partner.example\n", {},
                    false},
        SettingsRow{"trusted host of the file",
                    "trusted_hosts = 192.0.2.25\n", {"--client-address", "192.0.2.25"}, true},
        SettingsRow{"another client than the trusted host",
                    "trusted_hosts = 192.0.2.25\n", {"--client-address", "192.0.2.26"}, false}),
    kvt::testing::RowName{});

TEST_F(RouteWithSettings, TheQueueIdBeginsEveryLogLine) {
  const RunResult run = Route("trusted_authserv_id = mail.acme.example\n",
                              RequestTo({"--queue-id", "4F2A1C0"}));
  ASSERT_EQ(run.status, 0) << run.err;
  const Json out = Json::parse(run.out);
  ASSERT_FALSE(out["log"].empty());
  // rfind with position 0 can match only at the start, so a result of 0 means the line begins with
  // the queue id and ": ".
  for (const auto& line : out["log"]) {
    EXPECT_EQ(line.get<std::string>().rfind("4F2A1C0: ", 0), 0u) << line;
  }
}

}  // namespace
}  // namespace kvtconv::testing

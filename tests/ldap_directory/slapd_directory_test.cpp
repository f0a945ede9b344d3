// The LDAP directory against a real slapd of the test's own (slapd_server.h) holding the tree of
// test_tree.h.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "ldap_directory/ldap_directory.h"
#include "ldap_directory/slapd_server.h"
#include "ldap_directory/test_tree.h"
#include "support/row_name.h"
#include "support/source_paths.h"

namespace kvt::ldap_directory {
namespace {

using kvt::testing::SlapdServer;
using State = DirectoryAnswer::State;

// Opens a directory, passing now on as the answer cache's clock (an empty one by default). An open
// failure is reported as a nonfatal test failure with its text and gives null, so every caller
// follows it with ASSERT_NE(..., nullptr).
std::unique_ptr<LdapDirectory> OpenDirectory(LdapSettings settings, AnswerCache::Now now = {}) {
  auto directory = LdapDirectory::Open(std::move(settings), std::move(now));
  if (!directory) {
    ADD_FAILURE() << FailureText(directory.failure());
    return nullptr;
  }
  return std::move(*directory);
}

// The first name of every entry of an answer, in its order.
std::vector<std::string> FirstNames(const DirectoryAnswer& answer) {
  std::vector<std::string> names;
  // An entry without names still contributes an empty string, so the vector keeps one slot per
  // entry and a wrong entry count shows in the comparison.
  for (const auto& entry : answer.entries) names.push_back(entry.names.empty() ? "" : entry.names.front());
  return names;
}

// Shares one slapd among all its tests through the static server_, built lazily in the first SetUp
// and destroyed in TearDownTestSuite. None of these tests stop it; StoppedSlapdTest keeps a server
// of its own for that.
class SlapdTest : public ::testing::Test {
 protected:
  // The server is started by the first test that needs it, so that a server that does not come
  // up fails that test (a failure in SetUpTestSuite would leave the tests skipped).
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    // Skipping comes before server_ is touched, so no server is built on a machine without slapd.
    if (!SlapdServer::Installed()) GTEST_SKIP() << "Debian's slapd is not installed (scripts/setup.sh installs it)";
    if (!server_) {
      server_ = std::make_unique<SlapdServer>(kvt::testing::TestTreeLdif(), kvt::testing::TestTreeConfig());
    }
    // Checked in every test: once the shared server failed to start it is not rebuilt, so each
    // later test fails here instead of searching a dead server.
    ASSERT_TRUE(server_->Running());
  }
  // Settings from TreeSettings for the shared server (ldapi, SASL EXTERNAL, page size 2); tests
  // copy and change them.
  static LdapSettings Settings() { return kvt::testing::TreeSettings(*server_); }

  static inline std::unique_ptr<SlapdServer> server_;
};

// Expected first names. Anna's kalveroName is stored abbreviated and Jonas's in canonical form,
// and lookups give back each in its stored form.
const std::string kAnna = "Anna Berg/Sales/Acme";
const std::string kJonas = "CN=Jonas Falk/OU=Sales/O=Acme";
const std::string kAgent = "kal-agent/Calendar/Acme";

// One row of the lookup table: name becomes the row's test name through RowName, by and key go to
// FindOne, and found lists the first names expected, in order.
struct LookupRow {
  const char* name;
  LookupBy by;
  std::string key;
  std::vector<std::string> found;  // first names of the entries found; empty: not found
};

class SlapdLookupTest : public SlapdTest, public ::testing::WithParamInterface<LookupRow> {};

// An unavailable answer fails the row outright and shows its why. Otherwise the state must be
// kNotFound exactly when nothing is expected, and the first names must match in number and order.
TEST_P(SlapdLookupTest, FindsWhatTheLookupRulesFindAndNothingElse) {
  const auto directory = OpenDirectory(Settings());
  ASSERT_NE(directory, nullptr);
  const auto answer = FindOne(*directory, GetParam().by, GetParam().key);
  ASSERT_FALSE(answer.unavailable()) << answer.why;
  EXPECT_EQ(answer.state, GetParam().found.empty() ? State::kNotFound : State::kFound);
  EXPECT_EQ(FirstNames(answer), GetParam().found);
}

// Every bulk entry of the tree has the common name Bulk Person, so a lookup of that name must
// return kBulkPeople entries.
const std::vector<std::string> kBulk(kvt::testing::kBulkPeople, "Bulk Person");

// Found rows cover primary mail, kalveroMailAlias, letter case, canonical and abbreviated names,
// common names, uid and agents, including a person without the kalveroUser class. Empty rows cover
// another unit, letter case beyond ASCII, filter metacharacters, wildcards, a backslash, an
// embedded NUL and the empty key; the metacharacter rows find nothing only if the key reaches the
// filter escaped.
INSTANTIATE_TEST_SUITE_P(
    Tree, SlapdLookupTest,
    ::testing::Values(
        LookupRow{"primary address", LookupBy::kAddress, "anna.berg@example.org", {kAnna}},
        LookupRow{"alias", LookupBy::kAddress, "sales-anna@example.org", {kAnna}},
        LookupRow{"address in other letter case", LookupBy::kAddress, "Anna.Berg@EXAMPLE.org", {kAnna}},
        LookupRow{"second address", LookupBy::kAddress, "jf@example.org", {kJonas}},
        LookupRow{"person outside Kalvero", LookupBy::kAddress, "per.holm@example.org", {"Per Holm"}},
        LookupRow{"address outside the directory", LookupBy::kAddress, "someone@elsewhere.example", {}},
        LookupRow{"agent's address", LookupBy::kAddress, "kal-agent@example.org", {kAgent}},
        LookupRow{"abbreviated name", LookupBy::kName, "Anna Berg/Sales/Acme", {kAnna}},
        LookupRow{"canonical name of an abbreviated one", LookupBy::kName, "CN=Anna Berg/OU=Sales/O=Acme", {kAnna}},
        LookupRow{"abbreviated name of a canonical one", LookupBy::kName, "Jonas Falk/Sales/Acme", {kJonas}},
        LookupRow{"name in other letter case", LookupBy::kName, "anna berg/SALES/acme", {kAnna}},
        LookupRow{"common name", LookupBy::kName, "Anna Berg", {kAnna}},
        LookupRow{"common name of a canonical name", LookupBy::kName, "jonas falk", {kJonas}},
        LookupRow{"second common name", LookupBy::kName, "Jonas F. Falk", {kJonas}},
        LookupRow{"short name", LookupBy::kName, "aberg", {kAnna}},
        LookupRow{"short name in capitals", LookupBy::kName, "ABERG", {kAnna}},
        LookupRow{"name in another unit", LookupBy::kName, "Anna Berg/Marketing/Acme", {}},
        LookupRow{"person without a mail address", LookupBy::kName, "lstrom", {"Lena Str\xc3\xb6m"}},
        LookupRow{"common name beyond ASCII", LookupBy::kName, "Lena Str\xc3\xb6m", {"Lena Str\xc3\xb6m"}},
        LookupRow{"letter case beyond ASCII is the name's", LookupBy::kName, "LENA STR\xc3\x96M", {}},
        LookupRow{"one name, more people than the server gives unpaged", LookupBy::kName, "Bulk Person", kBulk},
        LookupRow{"agent by its name", LookupBy::kAgent, kAgent, {kAgent}},
        LookupRow{"agent by its common name", LookupBy::kAgent, "KAL-AGENT", {kAgent}},
        LookupRow{"a person is no agent", LookupBy::kAgent, "Anna Berg", {}},
        LookupRow{"login by short name", LookupBy::kLogin, "jfalk", {kJonas}},
        LookupRow{"login by address", LookupBy::kLogin, "aberg@example.org", {kAnna}},
        LookupRow{"hostile address matching everyone unescaped", LookupBy::kAddress, "*)(mail=*", {}},
        LookupRow{"hostile address closing the filter", LookupBy::kAddress, "anna.berg@example.org)(uid=*", {}},
        LookupRow{"wildcard address", LookupBy::kAddress, "*", {}},
        LookupRow{"wildcard name", LookupBy::kName, "Anna*", {}},
        LookupRow{"wildcard agent", LookupBy::kAgent, "*", {}},
        LookupRow{"name with a backslash", LookupBy::kName, "aberg\\", {}},
        LookupRow{"name with NUL", LookupBy::kName, std::string("aberg\0*", 7), {}},
        LookupRow{"empty address", LookupBy::kAddress, "", {}}),
    kvt::testing::RowName());

// Anna is found through an alias. Her names list kalveroName before uid, and Values gives every
// address with mail first and then the aliases in tree order.
TEST_F(SlapdTest, AnEntryCarriesEveryItemWithItsAddressesPrimaryFirst) {
  const auto directory = OpenDirectory(Settings());
  ASSERT_NE(directory, nullptr);
  const auto anna = FindOne(*directory, LookupBy::kAddress, "aberg@example.org");
  ASSERT_EQ(anna.entries.size(), 1u);
  const DirectoryEntry& entry = anna.entries.front();
  EXPECT_EQ(entry.names, (std::vector<std::string>{kAnna, "aberg"}));
  EXPECT_EQ(entry.Values(items::kInternetAddress),
            (std::vector<std::string_view>{"anna.berg@example.org", "aberg@example.org", "sales-anna@example.org"}));
  EXPECT_EQ(entry.Item(items::kKalveroAgentName), kAgent);
  // Single-valued Kalvero items come back as stored text; the entry type is the string "2", not a
  // number.
  EXPECT_EQ(entry.Item(items::kKalveroCalendarServer), "calsrv1");
  EXPECT_EQ(entry.Item(items::kKalveroCalendarPath), "/users/aberg");
  EXPECT_EQ(entry.Item(items::kKalveroEntryType), "2");
  EXPECT_TRUE(entry.IsKalveroUser());
  EXPECT_FALSE(entry.kalveroAgent);

  // Looked up as an agent, the kal-agent entry carries kalveroAgent, which Anna's entry does not.
  const auto agent = FindOne(*directory, LookupBy::kAgent, kAgent);
  ASSERT_EQ(agent.entries.size(), 1u);
  EXPECT_TRUE(agent.entries.front().kalveroAgent);
  EXPECT_EQ(agent.entries.front().Item(items::kInternetAddress), "kal-agent@example.org");

  // Per Holm lacks the kalveroUser object class in the tree, and his entry is expected not to
  // count as a Kalvero user.
  const auto outside = FindOne(*directory, LookupBy::kAddress, "per.holm@example.org");
  ASSERT_EQ(outside.entries.size(), 1u);
  EXPECT_FALSE(outside.entries.front().IsKalveroUser());
  const auto lena = FindOne(*directory, LookupBy::kName, "lstrom");
  ASSERT_EQ(lena.entries.size(), 1u);
  // Lena has no mail attribute, and an absent item reads as an empty value.
  EXPECT_TRUE(lena.entries.front().Item(items::kInternetAddress).empty());
}

// A message's questions, answered in the order asked, in one search per kind or in many chunks.
TEST_F(SlapdTest, OneFindAnswersEveryQuestionOfAMessageInItsPlace) {
  // Mixed kinds in one call, including a key with no entry and Anna's address again in capitals.
  // Each answer is checked at its own index, so a repeated or absent key must still get an answer
  // of its own.
  const std::vector<DirectoryQuery> queries{
      {LookupBy::kAddress, "anna.berg@example.org"}, {LookupBy::kAddress, "someone@elsewhere.example"},
      {LookupBy::kName, "Jonas Falk"},               {LookupBy::kAgent, kAgent},
      {LookupBy::kAddress, "ANNA.BERG@example.org"}, {LookupBy::kAddress, "bulk03@example.org"},
      {LookupBy::kLogin, "lstrom"},
  };
  const std::vector<std::vector<std::string>> expected{{kAnna}, {}, {kJonas}, {kAgent}, {kAnna}, {"Bulk Person"},
                                                       {"Lena Str\xc3\xb6m"}};
  // With seven queries, chunk size 50 holds them all in one chunk, 1 gives seven chunks, and 3
  // gives chunks of 3, 3 and 1, so both even and ragged splits are tried.
  for (const std::size_t chunkSize : {std::size_t{50}, std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunkSize));
    auto settings = Settings();
    settings.chunkSize = chunkSize;
    // A fresh directory for each chunk size, so answers cached in an earlier pass cannot serve
    // this one.
    const auto directory = OpenDirectory(settings);
    ASSERT_NE(directory, nullptr);
    const auto answers = directory->Find(queries);
    ASSERT_EQ(answers.size(), queries.size());
    for (std::size_t i = 0; i < queries.size(); ++i) {
      EXPECT_EQ(FirstNames(answers[i]), expected[i]) << queries[i].key;
      EXPECT_EQ(answers[i].state, expected[i].empty() ? State::kNotFound : State::kFound) << queries[i].key;
    }
  }
}

// One address per bulk person in a single Find. ASSERT_GT proves the set exceeds the server's size
// limit, so the answers past that limit arrive only if the search is paged.
TEST_F(SlapdTest, MorePeopleThanTheServersSizeLimitComeInPages) {
  std::vector<DirectoryQuery> queries;
  for (int i = 1; i <= kvt::testing::kBulkPeople; ++i) {
    queries.push_back({LookupBy::kAddress, "bulk0" + std::to_string(i) + "@example.org"});
  }
  ASSERT_GT(queries.size(), static_cast<std::size_t>(kvt::testing::kServerSizeLimit));
  const auto directory = OpenDirectory(Settings());
  ASSERT_NE(directory, nullptr);
  const auto answers = directory->Find(queries);
  ASSERT_EQ(answers.size(), queries.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    ASSERT_TRUE(answers[i].found()) << queries[i].key << ": " << answers[i].why;
    // The primary mail must equal the key, which also checks that each answer sits at the index of
    // its query.
    EXPECT_EQ(answers[i].entries.front().Item(items::kInternetAddress), queries[i].key);
  }
}

TEST_F(SlapdTest, TheNextServerOfTheListAnswersWhenTheFirstCannotBeReached) {
  auto settings = Settings();
  // The first URI fails to connect, so the answer must come from the ldapi URI after it.
  settings.uris = {"ldap://127.0.0.1:1", server_->LdapiUri()};  // nothing listens on port 1
  const auto directory = OpenDirectory(settings);
  ASSERT_NE(directory, nullptr);
  EXPECT_TRUE(FindOne(*directory, LookupBy::kAddress, "anna.berg@example.org").found());
}

// Anonymous over TCP, with the base widened to the whole suffix. The tree's rules let only the
// gateway DN and this process's peer-credential DN read ou=people. Anna is therefore hidden and
// answers kNotFound rather than unavailable, while the agent under ou=agents is readable by all
// and still found.
TEST_F(SlapdTest, WithoutABindThePeopleTheServerHidesAreNotFound) {
  auto settings = Settings();
  settings.uris = {server_->LdapUri()};
  settings.bind = BindMethod::kNone;
  settings.people.base = "dc=example,dc=org";
  const auto directory = OpenDirectory(settings);
  ASSERT_NE(directory, nullptr);
  const auto anna = FindOne(*directory, LookupBy::kAddress, "anna.berg@example.org");
  EXPECT_EQ(anna.state, State::kNotFound) << anna.why;
  EXPECT_TRUE(FindOne(*directory, LookupBy::kAgent, kAgent).found());
}

// Simple bind over the ldapi URI. The password file ends in a newline, and the first search
// succeeds only if that newline is not sent as part of the password.
TEST_F(SlapdTest, ASimpleBindReadsItsPasswordFromAFile) {
  auto settings = Settings();
  settings.bind = BindMethod::kSimple;
  settings.bindDn = kvt::testing::kGatewayDn;
  settings.passwordFile = server_->WriteFile("gateway.secret", std::string(kvt::testing::kGatewayPassword) + "\n");
  const auto directory = OpenDirectory(settings);
  ASSERT_NE(directory, nullptr);
  const auto anna = FindOne(*directory, LookupBy::kAddress, "anna.berg@example.org");
  EXPECT_TRUE(anna.found()) << anna.why;

  // With a wrong password, Open still succeeds and the bind failure appears only at search time:
  // the answer is unavailable and its why mentions bind.
  settings.passwordFile = server_->WriteFile("wrong.secret", "not-the-password\n");
  const auto refused = OpenDirectory(settings);
  ASSERT_NE(refused, nullptr);
  const auto unbound = FindOne(*refused, LookupBy::kAddress, "anna.berg@example.org");
  EXPECT_TRUE(unbound.unavailable());
  EXPECT_NE(unbound.why.find("bind"), std::string::npos) << unbound.why;
}

TEST_F(SlapdTest, StartTlsCarriesASimpleBindToAServerWhoseCertificateIsTrusted) {
  // CaFile is empty when openssl failed in the server's constructor.
  ASSERT_FALSE(server_->CaFile().empty()) << "no test certificate: is openssl installed?";
  auto settings = Settings();
  settings.uris = {server_->LdapUri()};
  settings.startTls = true;
  settings.tlsCaFile = server_->CaFile();
  settings.bind = BindMethod::kSimple;
  settings.bindDn = kvt::testing::kGatewayDn;
  settings.passwordFile = server_->WriteFile("gateway.secret", kvt::testing::kGatewayPassword);
  const auto directory = OpenDirectory(settings);
  ASSERT_NE(directory, nullptr);
  const auto anna = FindOne(*directory, LookupBy::kAddress, "anna.berg@example.org");
  EXPECT_TRUE(anna.found()) << anna.why;

  // Without the server's CA its certificate is not trusted, and no password goes out.
  settings.tlsCaFile = server_->WriteFile("other-ca.pem", "");
  // An empty CA file trusts no certificate, so the StartTLS handshake fails. The search answers
  // unavailable with TLS in its why.
  const auto untrusted = OpenDirectory(settings);
  ASSERT_NE(untrusted, nullptr);
  const auto refused = FindOne(*untrusted, LookupBy::kAddress, "anna.berg@example.org");
  EXPECT_TRUE(refused.unavailable());
  EXPECT_NE(refused.why.find("TLS"), std::string::npos) << refused.why;
}

TEST_F(SlapdTest, ASimpleBindOverPlainLdapIsRefusedBeforeAnyPasswordIsSent) {
  auto settings = Settings();
  settings.uris = {server_->LdapUri()};
  settings.bind = BindMethod::kSimple;
  settings.bindDn = kvt::testing::kGatewayDn;
  settings.passwordFile = server_->WriteFile("gateway.secret", kvt::testing::kGatewayPassword);
  const auto directory = LdapDirectory::Open(settings);
  ASSERT_FALSE(directory.ok());
  EXPECT_NE(FailureText(directory.failure()).find("StartTLS"), std::string::npos);
}

TEST_F(SlapdTest, ASurveyCountsTheKalveroUsersAndAgents) {
  const auto directory = OpenDirectory(Settings());
  ASSERT_NE(directory, nullptr);
  // In the tree, only Anna, Jonas and Lena carry the kalveroUser class; Per Holm and the bulk
  // entries are plain inetOrgPerson, and one entry carries kalveroAgent.
  const auto survey = directory->Survey();
  ASSERT_TRUE(survey.ok()) << FailureText(survey.failure());
  EXPECT_EQ(survey->kalveroUsers, 3u);  // Anna Berg, Jonas Falk, Lena Strom; not Per Holm nor the bulk
  EXPECT_EQ(survey->agents, 1u);

  auto settings = Settings();
  // With an unreachable server, Survey fails with text mentioning reached instead of reporting
  // zero counts.
  settings.uris = {"ldap://127.0.0.1:1"};
  const auto unreachable = OpenDirectory(settings);
  ASSERT_NE(unreachable, nullptr);
  const auto failed = unreachable->Survey();
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(FailureText(failed.failure()).find("reached"), std::string::npos) << FailureText(failed.failure());
}

TEST_F(SlapdTest, ThreadsAskAtOnce) {
  auto settings = Settings();
  // A cache limit of zero answers, so all 160 Finds (4 threads times 40) go through one shared
  // directory to the server. Odd threads ask for jf@ and even threads for aberg@.
  settings.cache.maxAnswers = 0;
  const auto directory = OpenDirectory(settings);
  ASSERT_NE(directory, nullptr);
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::vector<DirectoryQuery> queries{{LookupBy::kAddress, t % 2 ? "jf@example.org" : "aberg@example.org"},
                                                {LookupBy::kAddress, "someone@elsewhere.example"}};
      for (int i = 0; i < 40; ++i) {
        const auto answers = directory->Find(queries);
        // Wrong answers are counted in an atomic instead of failing inside the threads, and
        // checked once after every thread has joined.
        if (answers.size() != 2 || !answers[0].found() || answers[1].state != State::kNotFound) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The LDIF form of the Kalvero schema is loaded into cn=config after core, cosine and
// inetorgperson; an empty string is LoadIntoCnConfig's success value.
TEST(KalveroSchemaTest, TheCnConfigFormLoadsBesideTheStandardSchemas) {
  if (!SlapdServer::Installed()) GTEST_SKIP() << "Debian's slapd is not installed (scripts/setup.sh installs it)";
  const std::string schema = "/etc/ldap/schema/";
  EXPECT_EQ(SlapdServer::LoadIntoCnConfig({schema + "core.ldif", schema + "cosine.ldif", schema + "inetorgperson.ldif",
                                           std::string(KVT_SOURCE_DIR) + "/dist/ldap/kalvero.ldif"}),
            "");
}

// A server that takes the connection and never answers: a listening socket nobody accepts on.
TEST(SilentServerTest, AServerThatDoesNotAnswerCostsTheSearchTimeoutAndIsUnavailable) {
  // The kernel completes connections into a listening socket's backlog even though nothing calls
  // accept, so the client connects and then waits for replies that never come.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 in the zeroed address lets bind pick a free loopback port, which getsockname reads
  // back.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  LdapSettings settings;
  settings.uris = {"ldap://127.0.0.1:" + std::to_string(ntohs(address.sin_port))};
  // Both timeouts are 300 ms. The search must take at least 250 ms (slack for the clock) and under
  // 3 s, so it ends through the timeout and does not hang.
  settings.searchTimeout = std::chrono::milliseconds(300);
  settings.networkTimeout = std::chrono::milliseconds(300);
  const auto directory = OpenDirectory(settings);
  ASSERT_NE(directory, nullptr);
  const auto start = std::chrono::steady_clock::now();
  const auto answer = FindOne(*directory, LookupBy::kAddress, "anna.berg@example.org");
  const auto took = std::chrono::steady_clock::now() - start;
  close(listener);
  EXPECT_TRUE(answer.unavailable()) << answer.why;
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(3));
}

// A server of its own, since these tests stop it.
class StoppedSlapdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SlapdServer::Installed()) GTEST_SKIP() << "Debian's slapd is not installed (scripts/setup.sh installs it)";
    server_ = std::make_unique<SlapdServer>(kvt::testing::TestTreeLdif(), kvt::testing::TestTreeConfig());
    ASSERT_TRUE(server_->Running());
  }
  std::unique_ptr<SlapdServer> server_;
  // The clock handed to the cache. Tests advance it by hand, so expiry does not depend on real
  // time.
  AnswerCache::TimePoint now_{};
};

TEST_F(StoppedSlapdTest, AStoppedServerAnswersUnavailableAndOnceBackAnswersAgain) {
  auto settings = kvt::testing::TreeSettings(*server_);
  // No cached answers, so the answers after Stop come from the stopped server.
  settings.cache.maxAnswers = 0;
  const auto directory = OpenDirectory(settings);
  ASSERT_NE(directory, nullptr);
  ASSERT_TRUE(FindOne(*directory, LookupBy::kAddress, "anna.berg@example.org").found());
  server_->Stop();
  const std::vector<DirectoryQuery> queries{{LookupBy::kAddress, "anna.berg@example.org"},
                                            {LookupBy::kAddress, "someone@elsewhere.example"}};
  // Found and not-found keys alike become unavailable with a reason; a server that is down does
  // not turn into not found.
  for (const auto& answer : directory->Find(queries)) {
    EXPECT_TRUE(answer.unavailable());
    EXPECT_FALSE(answer.why.empty());
  }
  // The same directory recovers after Start, without being reopened.
  ASSERT_TRUE(server_->Start());
  const auto back = directory->Find(queries);
  EXPECT_TRUE(back[0].found()) << back[0].why;
  EXPECT_EQ(back[1].state, State::kNotFound) << back[1].why;
}

TEST_F(StoppedSlapdTest, WhileTheServerIsDownCachedAnswersServeUntilTheyExpireAndNoLonger) {
  auto settings = kvt::testing::TreeSettings(*server_);
  // Going by the steps below, found answers live 300 s and not-found ones 60 s, with up to 100
  // kept: at 30 s both cached answers serve, at 61 s the not-found one has expired, and at 301 s
  // the found one has too.
  settings.cache = CacheSettings{std::chrono::seconds(300), std::chrono::seconds(60), 100};
  const auto directory = OpenDirectory(settings, [this] { return now_; });
  ASSERT_NE(directory, nullptr);
  const std::vector<DirectoryQuery> queries{{LookupBy::kAddress, "anna.berg@example.org"},
                                            {LookupBy::kAddress, "someone@elsewhere.example"},
                                            {LookupBy::kAddress, "jf@example.org"}};
  // Only the first two queries are warmed, so jf@ has no cached answer once the server stops.
  const auto warm = directory->Find(std::span(queries).first(2));
  ASSERT_TRUE(warm[0].found());
  ASSERT_EQ(warm[1].state, State::kNotFound);
  server_->Stop();

  now_ += std::chrono::seconds(30);
  auto answers = directory->Find(queries);
  EXPECT_TRUE(answers[0].found());
  EXPECT_EQ(answers[1].state, State::kNotFound);
  EXPECT_TRUE(answers[2].unavailable()) << "never asked before: no cached answer";

  now_ += std::chrono::seconds(31);  // past the time to live of answers not found
  answers = directory->Find(queries);
  EXPECT_TRUE(answers[0].found());
  EXPECT_TRUE(answers[1].unavailable()) << "an expired negative answer must not decide mail";

  now_ += std::chrono::seconds(240);  // past that of answers found
  answers = directory->Find(queries);
  EXPECT_TRUE(answers[0].unavailable()) << "an expired positive answer must not decide mail";

  ASSERT_TRUE(server_->Start());
  // Once the server is back, all three answers come fresh, including jf@, which was never answered
  // before.
  answers = directory->Find(queries);
  EXPECT_TRUE(answers[0].found()) << answers[0].why;
  EXPECT_EQ(answers[1].state, State::kNotFound) << answers[1].why;
  EXPECT_TRUE(answers[2].found()) << answers[2].why;
}

}  // namespace
}  // namespace kvt::ldap_directory

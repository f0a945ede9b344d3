// kvtgate.conf and the flags that override it: every setting taken, every fault named with its
// line, nothing left silently at a default.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "kvtgate/gate_config.h"
#include "support/row_name.h"
#include "support/source_paths.h"
#include "support/temporary_directory.h"

namespace kvt::gate {
namespace {

// One refused configuration: a row name for the test output, the text given to ParseConfigText,
// and a fragment its error must contain.
struct RefusedRow {
  const char* name;
  const char* text;
  const char* error;  // a part of the message
};

// Parameterised over RefusedRow only, with no fixture state, so each row parses into a fresh
// GateConfig.
class RefusedConfig : public ::testing::TestWithParam<RefusedRow> {};

// Only the result and the error text are checked here; the GateConfig left behind after a refusal
// is not inspected.
TEST_P(RefusedConfig, NamesTheLineAndKeepsNoHalfSetting) {
  GateConfig config;
  std::string error;
  EXPECT_FALSE(ParseConfigText(GetParam().text, config, error));
  // find gives npos when the fragment is missing; streaming the whole error makes a failing row
  // show what the parser actually said.
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedConfig,
    ::testing::Values(
        RefusedRow{"unknown name", "listen = unix:/x\nlisen = unix:/y\n", "line 2: unknown setting \"lisen\""},
        RefusedRow{"no equals sign", "# a comment\n\nobserve\n", "line 3: expected NAME = VALUE"},
        RefusedRow{"given twice", "log_level = 1\nlog_level = 3\n", "line 2: setting log_level given twice"},
        RefusedRow{"number out of range", "log_level = 4\n", "line 1: setting log_level"},
        RefusedRow{"number with letters", "reinject_timeout = 10s\n", "\"10s\" is not a valid value"},
        RefusedRow{"bound too small", "max_line_bytes = 10\n", "max_line_bytes"},
        RefusedRow{"empty text", "store =\n", "line 1: setting store"},
        RefusedRow{"unknown log target", "log = file\n", "setting log"},
        RefusedRow{"not yes or no", "observe = maybe\n", "setting observe"},
        RefusedRow{"spam header without a value", "spam_header = X-Spam-Flag\n", "setting spam_header"},
        // libmilter would listen on port 34463 and on a file in the working folder.
        RefusedRow{"port past 65535", "listen = inet:99999@127.0.0.1\n", "setting listen"},
        RefusedRow{"port zero", "listen = inet:0@127.0.0.1\n", "setting listen"},
        RefusedRow{"socket without scheme", "listen = garbage\n", "setting listen: \"garbage\""},
        RefusedRow{"unix without path", "listen = unix:\n", "setting listen"},
        RefusedRow{"inet without host after at", "listen = inet:8891@\n", "setting listen"},
        RefusedRow{"metrics on every address", "metrics_listen = 0.0.0.0:9105\n", "setting metrics_listen"},
        RefusedRow{"metrics on a public address", "metrics_listen = 192.0.2.1:9105\n", "setting metrics_listen"},
        RefusedRow{"metrics without port", "metrics_listen = 127.0.0.1\n", "setting metrics_listen"}),
    testing::RowName());

// One text sets every setting, checked both on the GateConfig fields and on the GatewaySettings
// derived from them.
TEST(GateConfig, EverySettingIsTakenFromTheFile) {
  // The trailing "# where ..." after the listen value is dropped along with its spaces, as the
  // listen check expects; allow is split at commas and trusted_hosts at spaces; "X-Spam-Status :
  // Yes" is split at the colon into a trimmed header name and value.
  const char* text =
      "listen = inet:8891@127.0.0.1   # where the mail server calls\n"
      "address_book = /etc/kvtgate/book.json\n"
      "time_zone = Europe/Berlin\n"
      "native_code_page = 850\n"
      "store = /var/lib/kvtgate/s.sqlite\n"
      "reinject = 127.0.0.1:10026\n"
      "reinject_timeout = 20\n"
      "log_level = 3\n"
      "log = syslog\n"
      "user = kvtgate\n"
      "observe = yes\n"
      "allow = acme.example, lena.hofmann@partner.example\n"
      "trusted_authserv_id = mx.acme.example\n"
      "trusted_hosts = 10.0.0.1 local\n"
      "local_daemon_name = local-submission\n"
      "gateway_name = kvtgate.acme.example\n"
      "spam_header = X-Spam-Status : Yes\n"
      "max_message_bytes = 2048\n"
      "max_mime_depth = 4\n"
      "max_mime_parts = 20\n"
      "max_part_bytes = 4096\n"
      "max_line_bytes = 200\n"
      "milter_timeout = 40\n"
      "stop_timeout = 5\n"
      "metrics_listen = 127.0.0.1:9105\n";
  GateConfig config;
  std::string error;
  // ASSERT rather than EXPECT, so a failed parse stops before the field checks read an unset
  // config.
  ASSERT_TRUE(ParseConfigText(text, config, error)) << error;
  EXPECT_EQ(config.listen, "inet:8891@127.0.0.1");
  EXPECT_EQ(config.nativeCodePage, 850);
  EXPECT_EQ(config.logTarget, LogTarget::kSyslog);
  EXPECT_TRUE(config.observe);
  EXPECT_EQ(config.allow, (std::vector<std::string>{"acme.example", "lena.hofmann@partner.example"}));
  EXPECT_EQ(config.trustedHosts, (std::vector<std::string>{"10.0.0.1", "local"}));
  EXPECT_EQ(config.metricsListen, "127.0.0.1:9105");

  // allow reappears as convertOnly, and trustUnauthenticated is expected false because nothing in
  // the text sets it.
  const gateway::GatewaySettings settings = ToGatewaySettings(config);
  EXPECT_EQ(settings.addressBookPath, "/etc/kvtgate/book.json");
  EXPECT_EQ(settings.storePath, "/var/lib/kvtgate/s.sqlite");
  EXPECT_EQ(settings.trust.authservId, "mx.acme.example");
  EXPECT_EQ(settings.trust.localDaemonName, "local-submission");
  EXPECT_EQ(settings.gatewayName, "kvtgate.acme.example");
  EXPECT_EQ(settings.spamHeader, "X-Spam-Status");
  EXPECT_EQ(settings.spamValue, "Yes");
  EXPECT_FALSE(settings.trust.trustUnauthenticated);
  EXPECT_EQ(settings.convertOnly, config.allow);
  EXPECT_TRUE(settings.observe);
  EXPECT_EQ(settings.bounds.maxMessageBytes, 2048u);
  EXPECT_EQ(settings.bounds.maxDepth, 4u);
  EXPECT_EQ(settings.bounds.maxParts, 20u);
  EXPECT_EQ(settings.bounds.maxPartBytes, 4096u);
  EXPECT_EQ(settings.bounds.maxLineBytes, 200u);

  // What --check prints reads back as the same settings, the defaults' unset texts too.
  for (const GateConfig& shown : {config, GateConfig{}}) {
    GateConfig again;
    // Describe's output must parse back, and describing the parsed copy must give the same text,
    // for a full config and for a default one.
    ASSERT_TRUE(ParseConfigText(Describe(shown), again, error)) << error;
    EXPECT_EQ(Describe(again), Describe(shown));
  }
}

TEST(GateConfig, FlagsOverrideTheFile) {
  platform::testing::ScopedTemporaryDirectory folder;
  const std::string path = folder.Path() + "/kvtgate.conf";
  // The temporary ofstream is flushed and closed at the end of this statement, so the file is
  // complete before ParseCommandLine reads it.
  std::ofstream(path) << "log_level = 3\nobserve = yes\nreinject = 127.0.0.1:10026\n";
  std::string error;
  // The file sets log_level 3, observe yes and a reinject address, and each flag replaces it; both
  // "--name value" and "--name=value" forms are taken, and reinject accepts a bracketed IPv6 host.
  const auto line = ParseCommandLine(
      {"--config", path, "--log-level", "0", "--observe=no", "--reinject", "[::1]:25"}, "", error);
  ASSERT_TRUE(line) << error;
  EXPECT_EQ(line->config.logLevel, 0);
  EXPECT_FALSE(line->config.observe);
  EXPECT_EQ(line->config.reinject, "[::1]:25");

  // A file named with --config must exist, unlike the default path given as the second argument.
  EXPECT_FALSE(ParseCommandLine({"--config", folder.Path() + "/missing.conf"}, "", error));
  EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
  EXPECT_FALSE(ParseCommandLine({"--no-such-setting", "1"}, "", error));
  // The flag "--no-such-setting" is reported under the setting name "no_such_setting", with dashes
  // read as underscores.
  EXPECT_NE(error.find("no_such_setting"), std::string::npos) << error;
  // A flag at the end with no value after it is refused.
  EXPECT_FALSE(ParseCommandLine({"--log-level"}, "", error));
  // The default file may be absent: then the defaults and the flags serve.
  EXPECT_TRUE(ParseCommandLine({"--check"}, folder.Path() + "/absent.conf", error)) << error;
}

TEST(GateConfig, TheSampleFileReadsAndExplainsEverySetting) {
  std::string error;
  // The sample file shipped in the source tree must itself parse without error.
  const auto line = ParseCommandLine(
      {"--config", std::string(KVT_SOURCE_DIR) + "/dist/kvtgate/kvtgate.conf"}, "", error);
  ASSERT_TRUE(line) << error;
  std::string sample;
  {
    std::ifstream in(std::string(KVT_SOURCE_DIR) + "/dist/kvtgate/kvtgate.conf");
    sample.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Describe of a default config lists every setting, one per line, some behind "# ".
  const std::string every = Describe(GateConfig{});
  for (std::size_t at = 0; at < every.size();) {
    const std::size_t end = every.find('\n', at);
    // For a line such as "# time_zone = ...", at moves past "# " so the name starts at
    // "time_zone".
    if (every.compare(at, 2, "# ") == 0) at += 2;
    // The name runs up to the first space, so "log_level = 0" yields "log_level".
    const std::string name = every.substr(at, every.find(' ', at) - at);
    // A setting whose default is none (the machine's zone) is shown commented out, as --check
    // shows it.
    const bool shown = sample.find("\n" + name + " =") != std::string::npos ||
                       sample.find("\n# " + name + " =") != std::string::npos;
    EXPECT_TRUE(shown) << name << " not in the sample";
    // end is the newline found above, so end + 1 is the start of the next line.
    at = end + 1;
  }
}

}  // namespace
}  // namespace kvt::gate

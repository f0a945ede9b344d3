// Authentication-Results as the gateway reads them, and which of them authenticate a From.

#include "gateway/sender_trust.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/row_name.h"

namespace kvt::gateway {
namespace {

// The header value folds with CRLF, carries a version number after the authserv-id, and has
// comments that hold semicolons and pass-like text, plus a quoted value with a semicolon inside
// it. The expectations show that the version stays out of authservId, comments vanish, and quoted
// semicolons split nothing. Method and result names come out lower case, so "DMARC=Pass" reads as
// "dmarc" and "pass".
TEST(AuthenticationResultsParsing, ReadsIdResultsAndPropertiesWithoutComments) {
  const AuthenticationResults parsed = ParseAuthenticationResults(
      "mail.acme.example 1; (the receiving server)\r\n dkim=pass (good; signature)"
      " reason=\"key ok; valid\" header.d=acme.example header.s=sel1; spf=none;"
      " DMARC=Pass header.from=Acme.Example");
  EXPECT_EQ(parsed.authservId, "mail.acme.example");
  // Exactly three results: neither the semicolon in "(good; signature)" nor the one inside the
  // quoted reason starts a result of its own.
  ASSERT_EQ(parsed.results.size(), 3u);
  EXPECT_EQ(parsed.results[0].method, "dkim");
  EXPECT_EQ(parsed.results[0].result, "pass");
  // Properties keep the header's order, the quotes around the reason are removed, and the comment
  // after "pass" leaves no entry among them.
  EXPECT_EQ(parsed.results[0].properties,
            (std::vector<std::pair<std::string, std::string>>{
                {"reason", "key ok; valid"}, {"header.d", "acme.example"}, {"header.s", "sel1"}}));
  EXPECT_EQ(parsed.results[1].method, "spf");
  EXPECT_EQ(parsed.results[2].method, "dmarc");
  EXPECT_EQ(parsed.results[2].result, "pass");
}

// One row: name labels the row, headers holds the Authentication-Results values in the order
// given, from is the From address, and authenticated is the outcome the row expects.
struct Case {
  const char* name;
  std::vector<std::string> headers;
  const char* from;
  bool authenticated;
};

class FromAuthentication : public ::testing::TestWithParam<Case> {};

TEST_P(FromAuthentication, BelievesOnlyTheOwnServersPassForTheFromsDomain) {
  // Only results from mail.acme.example are to count, and no trusted hosts are set, so in these
  // rows only the headers can authenticate.
  Trust trust;
  trust.authservId = "mail.acme.example";
  Envelope envelope;
  envelope.clientAddress = "203.0.113.9";
  // The login list is left out, so no SASL check takes part in these rows.
  const SenderAuthentication check =
      AuthenticateFrom(GetParam().from, GetParam().headers, envelope, trust);
  // On a mismatch the explanation in check.how is printed beside the failure.
  EXPECT_EQ(check.authenticated, GetParam().authenticated) << check.how;
}

// Taken together, the rows expect a pass to count only when three things hold. It must come from
// the own server's id. It must be a dmarc result, or a dkim result whose header.d equals the
// From's domain case-insensitively; header.i, a parent domain or spf do not count. No fail may
// cancel it. A dkim fail for the same domain cancels when header.b cannot tell the signatures
// apart, and so does a fail sharing its header.b. A second dmarc result also cancels. Other
// domains' failures, other servers' results and text in comments do not.
INSTANTIATE_TEST_SUITE_P(
    Headers, FromAuthentication,
    ::testing::Values(Case{"dmarc pass",
                           {"mail.acme.example; dmarc=pass header.from=acme.example"},
                           "lena@acme.example",
                           true},
                      Case{"dkim pass by d",
                           {"mail.acme.example; dkim=pass header.d=ACME.example"},
                           "lena@acme.example",
                           true},
                      Case{"dkim pass by i alone",
                           {"mail.acme.example; dkim=pass header.i=@acme.example"},
                           "lena@acme.example",
                           false},
                      Case{"dkim pass by i under another signing domain",
                           {"mail.acme.example; dkim=pass header.d=evil.example"
                            " header.i=lena@acme.example"},
                           "lena@acme.example",
                           false},
                      Case{"dkim pass and fail for the same domain",
                           {"mail.acme.example; dkim=pass header.d=acme.example",
                            "mail.acme.example; dkim=fail header.d=acme.example"},
                           "lena@acme.example",
                           false},
                      Case{"dkim pass and fail for the same signature",
                           {"mail.acme.example; dkim=pass header.d=acme.example header.b=Xy12;"
                            " dkim=permerror header.d=other.example header.b=Xy12"},
                           "lena@acme.example",
                           false},
                      // Each signature named by its header.b: one intact, one broken on the
                      // way (as OpenDKIM reports a message signed twice by one domain).
                      Case{"another signature of the same domain broken",
                           {"mail.acme.example; dkim=pass header.d=acme.example header.b=Ab34;"
                            " dkim=fail header.d=acme.example header.b=Xy12"},
                           "lena@acme.example",
                           true},
                      Case{"two dmarc results",
                           {"mail.acme.example; dmarc=pass header.from=acme.example",
                            "mail.acme.example; dmarc=pass header.from=acme.example"},
                           "lena@acme.example",
                           false},
                      Case{"another signature's failure",
                           {"mail.acme.example; dkim=fail header.d=lists.example;"
                            " dkim=pass header.d=acme.example"},
                           "lena@acme.example",
                           true},
                      Case{"another server's contradiction",
                           {"mx.evil.example; dkim=fail header.d=acme.example; dmarc=fail",
                            "mail.acme.example; dkim=pass header.d=acme.example"},
                           "lena@acme.example",
                           true},
                      Case{"pass of another server",
                           {"mx.evil.example; dmarc=pass header.from=acme.example"},
                           "lena@acme.example",
                           false},
                      Case{"pass for another domain",
                           {"mail.acme.example; dkim=pass header.d=evil.example"},
                           "lena@acme.example",
                           false},
                      Case{"a parent domain's signature",
                           {"mail.acme.example; dkim=pass header.d=example"},
                           "lena@acme.example",
                           false},
                      Case{"dkim fail",
                           {"mail.acme.example; dkim=fail header.d=acme.example"},
                           "lena@acme.example",
                           false},
                      Case{"spf pass only",
                           {"mail.acme.example; spf=pass smtp.mailfrom=acme.example"},
                           "lena@acme.example",
                           false},
                      Case{"second header passes",
                           {"mx.evil.example; dkim=pass header.d=acme.example",
                            "mail.acme.example; dkim=pass header.d=acme.example"},
                           "lena@acme.example",
                           true},
                      Case{"pass in a comment only",
                           {"mail.acme.example; dkim=fail (dkim=pass header.d=acme.example)"},
                           "lena@acme.example",
                           false},
                      Case{"no header", {}, "lena@acme.example", false},
                      Case{"from without domain",
                           {"mail.acme.example; dmarc=pass header.from=acme.example"},
                           "lena",
                           false}),
    kvt::testing::RowName{});

// A default Trust authenticates nothing when there are no headers. The trusted-host and
// administrator paths below need no header at all.
TEST(FromAuthentication, TrustedHostsAndTheAdministratorsChoice) {
  Trust trust;
  Envelope envelope;
  EXPECT_FALSE(AuthenticateFrom("lena@acme.example", {}, envelope, trust).authenticated);
  trust.trustedHosts = {"192.0.2.1"};
  envelope.clientAddress = "192.0.2.1";
  EXPECT_TRUE(AuthenticateFrom("lena@acme.example", {}, envelope, trust).authenticated);
  envelope.clientAddress = "192.0.2.2";
  EXPECT_FALSE(AuthenticateFrom("lena@acme.example", {}, envelope, trust).authenticated);
  // With trustUnauthenticated set, the From is accepted even from an untrusted address with no
  // header.
  trust.trustUnauthenticated = true;
  EXPECT_TRUE(AuthenticateFrom("lena@acme.example", {}, envelope, trust).authenticated);
}

// The entry "local" in trustedHosts matches a submission only when the envelope's daemonName
// equals trust.localDaemonName. An empty client address and the loopback address do not match it.
TEST(FromAuthentication, LocalIsTheDaemonNameOfLocalSubmissionOnly) {
  Trust trust;
  trust.trustedHosts = {"local"};
  Envelope envelope;
  // No client address is no sign of local submission.
  EXPECT_FALSE(AuthenticateFrom("lena@acme.example", {}, envelope, trust).authenticated);
  // The daemon name alone does not match while trust.localDaemonName has not been set to it.
  envelope.daemonName = "local-submission";
  EXPECT_FALSE(AuthenticateFrom("lena@acme.example", {}, envelope, trust).authenticated);
  trust.localDaemonName = "local-submission";
  // Now the daemon name equals trust.localDaemonName, so "local" matches and the From is accepted
  // without any header.
  EXPECT_TRUE(AuthenticateFrom("lena@acme.example", {}, envelope, trust).authenticated);
  // A loopback SMTP client (webmail, a relay on the host) comes by smtpd.
  envelope.clientAddress = "127.0.0.1";
  envelope.daemonName = "smtpd";
  EXPECT_FALSE(AuthenticateFrom("lena@acme.example", {}, envelope, trust).authenticated);
}

// With a SASL login, the From must be among the login's addresses, passed as the fifth argument.
// The comparison ignores case, so "Lena.Hofmann" matches "lena.hofmann".
TEST(FromAuthentication, ALoginProvesOnlyItsOwnAddresses) {
  Trust trust;
  trust.authservId = "mail.acme.example";
  trust.trustedHosts = {"192.0.2.1"};
  Envelope envelope;
  envelope.clientAddress = "192.0.2.1";
  envelope.saslLogin = "lhofmann";
  // The addresses that the login lhofmann may send as.
  const std::vector<std::string> lenas = {"lena.hofmann@acme.example"};
  EXPECT_TRUE(AuthenticateFrom("Lena.Hofmann@acme.example", {}, envelope, trust, lenas)
                  .authenticated);
  // Neither a trusted host nor the server's own pass makes up for a login that is another's.
  const SenderAuthentication colleague = AuthenticateFrom(
      "anna.berg@acme.example", {"mail.acme.example; dmarc=pass header.from=acme.example"},
      envelope, trust, lenas);
  EXPECT_FALSE(colleague.authenticated);
  // The explanation names the login that failed to match the From.
  EXPECT_NE(colleague.how.find("lhofmann"), std::string::npos) << colleague.how;
}

}  // namespace
}  // namespace kvt::gateway

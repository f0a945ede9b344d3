// The LDAP directory's lines of kvtgate.conf.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ldap_directory/ldap_settings_text.h"
#include "support/row_name.h"

namespace kvt::ldap_directory {
namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

struct TextRow {
  const char* name;
  Lines lines;
  // Only a row with a holds check expects reading to succeed.
  std::function<bool(const LdapSettings&)> holds;  // null: the lines are refused
  std::string refusedFor;                           // the subject of the refusal
};

class LdapSettingsTextTest : public ::testing::TestWithParam<TextRow> {};

// Lines are given as name and value pairs; on success the row's check judges the settings, and on
// refusal the failure's subject must equal refusedFor.
TEST_P(LdapSettingsTextTest, ReadsEachLineOrNamesTheOneItRefuses) {
  const auto read = ReadLdapSettings(GetParam().lines);
  if (GetParam().holds) {
    ASSERT_TRUE(read.ok()) << FailureText(read.failure());
    EXPECT_TRUE(GetParam().holds(*read));
  } else {
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.failure().subject, GetParam().refusedFor) << FailureText(read.failure());
  }
}

// In the refused rows the subject is the setting's name, except for the password over plain ldap,
// where it is the offending URI; "5s" is refused as no number and a page size of 0 is refused
// while reading.
INSTANTIATE_TEST_SUITE_P(
    Rows, LdapSettingsTextTest,
    ::testing::Values(
        TextRow{"no lines give the defaults", {},
                [](const LdapSettings& s) {
                  return s.uris == std::vector<std::string>{"ldapi:///"} && s.bind == BindMethod::kNone &&
                         s.attributes.mail == "mail" && s.cache.maxAnswers == 10'000;
                },
                ""},
        TextRow{"failover list and a simple bind over ldaps",
                {{"ldap_uri", "ldaps://a.example.org  ldaps://b.example.org"},
                 {"ldap_bind", "simple"},
                 {"ldap_bind_dn", "cn=kvtgate,dc=example,dc=org"},
                 {"ldap_password_file", "/etc/kvtgate/ldap.secret"}},
                [](const LdapSettings& s) {
                  // Two spaces between the URIs still give exactly two, in their given order.
                  return s.uris == std::vector<std::string>{"ldaps://a.example.org", "ldaps://b.example.org"} &&
                         s.bind == BindMethod::kSimple && s.passwordFile == "/etc/kvtgate/ldap.secret";
                },
                ""},
        TextRow{"Active Directory's attributes",
                {{"ldap_alias_attributes", "otherMailbox"},
                 {"ldap_short_name_attributes", "sAMAccountName userPrincipalName"},
                 {"ldap_canonical_name_attribute", "extensionAttribute1"},
                 {"ldap_page_size", "1000"}},
                [](const LdapSettings& s) {
                  // Attribute lists split on whitespace and keep their order; the page size is
                  // read as a number.
                  return s.attributes.shortNames == std::vector<std::string>{"sAMAccountName", "userPrincipalName"} &&
                         s.attributes.aliases == std::vector<std::string>{"otherMailbox"} && s.pageSize == 1000 &&
                         s.attributes.canonicalName == "extensionAttribute1";
                },
                ""},
        TextRow{"timeouts and the cache",
                {{"ldap_network_timeout", "3"}, {"ldap_cache_not_found_seconds", "0"}, {"ldap_starttls", "yes"}},
                [](const LdapSettings& s) {
                  // "yes" turns StartTLS on, and a not-found cache time of 0 is accepted as 0
                  // seconds.
                  return s.networkTimeout == std::chrono::seconds(3) && s.cache.notFoundFor.count() == 0 &&
                         s.startTls;
                },
                ""},
        TextRow{"an unknown name", {{"ldap_url", "ldap://x"}}, nullptr, "ldap_url"},
        TextRow{"a bind method not known", {{"ldap_bind", "kerberos"}}, nullptr, "ldap_bind"},
        TextRow{"a timeout that is no number", {{"ldap_search_timeout", "5s"}}, nullptr, "ldap_search_timeout"},
        TextRow{"a page of no entries", {{"ldap_page_size", "0"}}, nullptr, "ldap_page_size"},
        TextRow{"a password over plain ldap",
                {{"ldap_uri", "ldap://ldap.example.org"},
                 {"ldap_bind", "simple"},
                 {"ldap_bind_dn", "cn=kvtgate,dc=example,dc=org"},
                 {"ldap_password_file", "/etc/kvtgate/ldap.secret"}},
                nullptr, "ldap://ldap.example.org"}),
    kvt::testing::RowName());

TEST(LdapSettingNamesTest, EveryNameStartsWithLdap) {
  ASSERT_FALSE(LdapSettingNames().empty());
  // The list is checked to be non-empty first so the loop always tests at least one name.
  for (const auto name : LdapSettingNames()) EXPECT_EQ(name.substr(0, 5), "ldap_") << name;
}

}  // namespace
}  // namespace kvt::ldap_directory

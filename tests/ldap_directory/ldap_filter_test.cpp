// What goes into a search filter and how names are matched afterwards: the parts of the LDAP
// directory that need no server.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ldap_directory/ldap_filter.h"
#include "ldap_directory/ldap_settings.h"
#include "ldap_directory/name_rules.h"
#include "support/row_name.h"

namespace kvt::ldap_directory {
namespace {

struct EscapeRow {
  const char* name;
  std::string value;
  std::string escaped;
};

class FilterEscapeTest : public ::testing::TestWithParam<EscapeRow> {};

// Asterisk, parentheses, backslash, NUL, control bytes and non-ASCII bytes each become a backslash
// and two lowercase hex digits, while letters, digits, '@', '.' and '=' pass unchanged.
TEST_P(FilterEscapeTest, WritesEveryByteThatCouldChangeTheFilterAsHex) {
  EXPECT_EQ(EscapeFilterValue(GetParam().value), GetParam().escaped);
}

// "*)(mail=*" becomes "\2a\29\28mail=\2a", so the text stays one value; "\2a" comes out as
// "\5c2a", since text that already looks escaped is escaped again.
INSTANTIATE_TEST_SUITE_P(
    Values, FilterEscapeTest,
    ::testing::Values(EscapeRow{"plain address", "anna.berg@example.org", "anna.berg@example.org"},
                      EscapeRow{"asterisk", "*", "\\2a"}, EscapeRow{"parentheses", "a(b)c", "a\\28b\\29c"},
                      EscapeRow{"backslash", "a\\b", "a\\5cb"}, EscapeRow{"NUL", std::string("a\0b", 3), "a\\00b"},
                      EscapeRow{"control byte", "a\nb", "a\\0ab"},
                      EscapeRow{"non ASCII", "Str\xc3\xb6m", "Str\\c3\\b6m"},
                      EscapeRow{"a second filter smuggled in", "*)(mail=*", "\\2a\\29\\28mail=\\2a"},
                      EscapeRow{"escape already written", "\\2a", "\\5c2a"}, EscapeRow{"empty", "", ""}),
    kvt::testing::RowName());

// EqualityFilter escapes its value ("b*" gives b\2a); AnyOf wraps several questions in (|…) but
// gives a single one bare; Within joins with (&…) and gives the question alone when the kind's
// filter is empty.
TEST(FilterTest, JoinsQuestionsIntoOneOrFilterWithinTheKindsFilter) {
  const std::vector<std::string> questions{EqualityFilter("mail", "a@example.org"), EqualityFilter("uid", "b*")};
  EXPECT_EQ(AnyOf(questions), "(|(mail=a@example.org)(uid=b\\2a))");
  EXPECT_EQ(AnyOf(std::span(questions).first(1)), "(mail=a@example.org)");
  EXPECT_EQ(Within("(objectClass=inetOrgPerson)", "(uid=x)"), "(&(objectClass=inetOrgPerson)(uid=x))");
  EXPECT_EQ(Within("", "(uid=x)"), "(uid=x)");
}

struct NameRow {
  const char* name;
  std::string asked;
  std::vector<std::string> names;
  bool matches;
};

class NameRulesTest : public ::testing::TestWithParam<NameRow> {};

// NameMatches compares the asked name with each of the entry's names and reports whether any
// matches.
TEST_P(NameRulesTest, FollowsTheAddressBooksLookupRules) {
  EXPECT_EQ(NameMatches(GetParam().asked, GetParam().names), GetParam().matches);
}

// Labelled forms (CN=, OU=, O=, C=) match abbreviated ones both ways; ASCII case is ignored but
// case beyond ASCII is not; a bare common name matches, but not one with a slash, a part of one,
// or a name with an empty component, even against itself.
INSTANTIATE_TEST_SUITE_P(
    Rows, NameRulesTest,
    ::testing::Values(
        NameRow{"abbreviated against abbreviated", "Anna Berg/Sales/Acme", {"Anna Berg/Sales/Acme"}, true},
        NameRow{"canonical against abbreviated", "CN=Anna Berg/OU=Sales/O=Acme", {"Anna Berg/Sales/Acme"}, true},
        NameRow{"abbreviated against canonical", "Anna Berg/Sales/Acme", {"CN=Anna Berg/OU=Sales/O=Acme"}, true},
        NameRow{"ASCII letter case aside", "anna berg/SALES/acme", {"Anna Berg/Sales/Acme"}, true},
        NameRow{"common name", "Anna Berg", {"Anna Berg/Sales/Acme"}, true},
        NameRow{"short name", "aberg", {"Anna Berg/Sales/Acme", "aberg"}, true},
        NameRow{"another unit", "Anna Berg/Marketing/Acme", {"Anna Berg/Sales/Acme"}, false},
        NameRow{"common name with a slash is no common name", "Anna Berg/Acme", {"Anna Berg/Sales/Acme"}, false},
        NameRow{"a country as the last part", "Anna Berg/Sales/Acme/SE", {"CN=Anna Berg/OU=Sales/O=Acme/C=SE"}, true},
        NameRow{"letter case beyond ASCII matters", "LENA STR\xc3\x96M", {"Lena Str\xc3\xb6m"}, false},
        NameRow{"empty component", "Anna Berg//Acme", {"Anna Berg//Acme"}, false},
        NameRow{"part of a name", "Anna", {"Anna Berg/Sales/Acme"}, false}),
    kvt::testing::RowName());

// change edits default settings; usable is whether CheckSettings is to accept the result.
struct SettingsRow {
  const char* name;
  std::function<void(LdapSettings&)> change;
  bool usable;
};

class SettingsTest : public ::testing::TestWithParam<SettingsRow> {};

TEST_P(SettingsTest, RefusesWhatCannotWorkOrWouldExposeThePassword) {
  LdapSettings settings;
  GetParam().change(settings);
  const auto checked = CheckSettings(settings);
  // On refusal the failure text is printed with the assertion.
  EXPECT_EQ(checked.ok(), GetParam().usable) << (checked.ok() ? "" : FailureText(checked.failure()));
}

// A simple bind with a DN and a password file but no URI change, so with the defaults it runs over
// ldapi.
void SimpleBind(LdapSettings& settings) {
  settings.bind = BindMethod::kSimple;
  settings.bindDn = "cn=gateway,dc=example,dc=org";
  settings.passwordFile = "/etc/kvtgate/ldap.secret";
}

// By these rows a simple bind is refused whenever any URI, even only the second, is plain ldap
// without StartTLS, while an anonymous bind may use plain ldap; a filter must be one parenthesised
// expression, and a page size of 0 is refused.
INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsTest,
    ::testing::Values(
        SettingsRow{"defaults", [](LdapSettings&) {}, true},
        SettingsRow{"no URI", [](LdapSettings& s) { s.uris.clear(); }, false},
        SettingsRow{"another scheme", [](LdapSettings& s) { s.uris = {"http://ldap.example.org"}; }, false},
        SettingsRow{"simple bind over ldapi",
                    [](LdapSettings& s) { SimpleBind(s); }, true},
        SettingsRow{"simple bind over ldaps",
                    [](LdapSettings& s) { SimpleBind(s); s.uris = {"ldaps://ldap.example.org"}; }, true},
        SettingsRow{"simple bind over ldap with StartTLS",
                    [](LdapSettings& s) { SimpleBind(s); s.uris = {"ldap://ldap.example.org"}; s.startTls = true; }, true},
        SettingsRow{"simple bind over plain ldap",
                    [](LdapSettings& s) { SimpleBind(s); s.uris = {"ldap://ldap.example.org"}; }, false},
        SettingsRow{"simple bind with plain ldap as the second server",
                    [](LdapSettings& s) { SimpleBind(s); s.uris = {"ldaps://a.example.org", "ldap://b.example.org"}; },
                    false},
        SettingsRow{"simple bind without a password file",
                    [](LdapSettings& s) { SimpleBind(s); s.passwordFile.clear(); }, false},
        SettingsRow{"anonymous over plain ldap", [](LdapSettings& s) { s.uris = {"ldap://ldap.example.org"}; }, true},
        SettingsRow{"filter without parentheses", [](LdapSettings& s) { s.people.filter = "objectClass=person"; }, false},
        SettingsRow{"two filters side by side",
                    [](LdapSettings& s) { s.people.filter = "(objectClass=person)(uid=*)"; }, false},
        SettingsRow{"no page", [](LdapSettings& s) { s.pageSize = 0; }, false}),
    kvt::testing::RowName());

}  // namespace
}  // namespace kvt::ldap_directory

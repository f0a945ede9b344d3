// Hierarchical names, canonical and abbreviated.

#include "support/platform_fixture.h"

namespace platform::testing {
namespace {

using NamesTest = PlatformTest;

// One name in its abbreviated and canonical forms.
struct NameCase {
  const char* abbreviated;
  const char* canonical;
};

// Each case goes canonical, back to abbreviated, and canonical again. This shows the two
// operations undo each other and canonicalizing is idempotent.
TEST_F(NamesTest, NamesGoBothWays) {
  const NameCase cases[] = {
      {"Anna Berg/Sales/Acme", "CN=Anna Berg/OU=Sales/O=Acme"},
      {"Anna Berg/Acme", "CN=Anna Berg/O=Acme"},
      {"Anna Berg/Sales/Acme/SE", "CN=Anna Berg/OU=Sales/O=Acme/C=SE"},
      {"Anna Berg/East/Sales/Acme", "CN=Anna Berg/OU=East/OU=Sales/O=Acme"},
      {"Anna Berg/SE", "CN=Anna Berg/O=SE"},  // a country needs an organisation before it
      {"aberg", "aberg"},                     // a name without "/" stays as it is
  };
  for (const auto& c : cases) {
    std::string canonical, abbreviated;
    ASSERT_EQ(CanonicalizeName(c.abbreviated, canonical, 256), kOk);
    EXPECT_EQ(canonical, c.canonical);
    ASSERT_EQ(AbbreviateName(c.canonical, abbreviated, 256), kOk);
    EXPECT_EQ(abbreviated, c.abbreviated);
    // Each form is left as it is by its own operation.
    ASSERT_EQ(CanonicalizeName(c.canonical, canonical, 256), kOk);
    EXPECT_EQ(canonical, c.canonical);
  }
}

TEST_F(NamesTest, KeysAndBlanksAreNormalised) {
  std::string canonical;
  // Blanks around components are trimmed, a lower-case key is written in upper case, and untyped
  // components are given keys by position.
  ASSERT_EQ(CanonicalizeName(" Anna Berg / ou=Sales/ Acme ", canonical, 256), kOk);
  EXPECT_EQ(canonical, "CN=Anna Berg/OU=Sales/O=Acme");
  std::string abbreviated;
  ASSERT_EQ(AbbreviateName("cn=Anna Berg/o=Acme", abbreviated, 256), kOk);
  EXPECT_EQ(abbreviated, "Anna Berg/Acme");
}

TEST_F(NamesTest, EmptyComponentsAndShortBuffersAreErrors) {
  std::string out = "unchanged";
  // An empty component, whether in the middle, first, or after a key, gives kBadName.
  EXPECT_EQ(CanonicalizeName("Anna//Acme", out, 256), kBadName);
  EXPECT_EQ(CanonicalizeName("/Acme", out, 256), kBadName);
  EXPECT_EQ(AbbreviateName("CN=/O=Acme", out, 256), kBadName);
  // "CN=Anna/O=Acme" has 14 characters. A buffer of 14 leaves no room for the terminator, so it
  // fails and the output keeps its earlier text. 15 fits.
  EXPECT_EQ(CanonicalizeName("Anna/Acme", out, 14), kBufferTooSmall);  // needs 14 + NUL
  EXPECT_EQ(out, "unchanged");
  ASSERT_EQ(CanonicalizeName("Anna/Acme", out, 15), kOk);
  EXPECT_EQ(out, "CN=Anna/O=Acme");
}

}  // namespace
}  // namespace platform::testing

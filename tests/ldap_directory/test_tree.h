#pragma once

// The directory the LDAP tests run against: people (with aliases, a second address, one
// without a mail address, one outside Kalvero), a Kalvero agent, enough look-alike people to
// need several pages, and the gateway's own bind entry. Access rules let only the gateway's
// identities read people, so a test sees whether it was bound.

#include <string>

#include "ldap_directory/ldap_settings.h"
#include "ldap_directory/slapd_server.h"

namespace kvt::testing {

inline constexpr int kBulkPeople = 7;         // bulk01@example.org ... bulk07@example.org
inline constexpr int kServerSizeLimit = 3;    // entries the server gives one search unpaged
inline constexpr const char* kGatewayDn = "cn=gateway,dc=example,dc=org";
inline constexpr const char* kGatewayPassword = "gateway-secret";

std::string TestTreeLdif();
std::string TestTreeConfig();  // limits and access rules

// Settings for the tree as the defaults read it, over ldapi:// with SASL EXTERNAL.
ldap_directory::LdapSettings TreeSettings(const SlapdServer& server);

}  // namespace kvt::testing

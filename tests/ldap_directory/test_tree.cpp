/*
 * Builds what the test server holds and how tests reach it. TestTreeLdif gives the people, agents
 * and gateway entries, plus kBulkPeople generated entries sharing one common name. TestTreeConfig
 * gives the size limits and access rules for the database section. TreeSettings gives directory
 * settings that reach a SlapdServer over ldapi.
 */
#include "ldap_directory/test_tree.h"

#include <cstdio>

namespace kvt::testing {

std::string TestTreeLdif() {
  std::string ldif = R"(dn: ou=people,dc=example,dc=org
objectClass: organizationalUnit
ou: people

dn: ou=agents,dc=example,dc=org
objectClass: organizationalUnit
ou: agents

dn: cn=gateway,dc=example,dc=org
objectClass: organizationalRole
objectClass: simpleSecurityObject
cn: gateway
userPassword: gateway-secret

dn: uid=aberg,ou=people,dc=example,dc=org
objectClass: inetOrgPerson
objectClass: kalveroUser
uid: aberg
cn: Anna Berg
sn: Berg
mail: anna.berg@example.org
kalveroMailAlias: aberg@example.org
kalveroMailAlias: sales-anna@example.org
kalveroName: Anna Berg/Sales/Acme
kalveroAgentName: kal-agent/Calendar/Acme
kalveroCalendarServer: calsrv1
kalveroCalendarPath: /users/aberg
kalveroEntryType: 2

dn: uid=jfalk,ou=people,dc=example,dc=org
objectClass: inetOrgPerson
objectClass: kalveroUser
uid: jfalk
cn: Jonas Falk
cn: Jonas F. Falk
sn: Falk
mail: jonas.falk@example.org
mail: jf@example.org
kalveroName: CN=Jonas Falk/OU=Sales/O=Acme
kalveroAgentName: kal-agent/Calendar/Acme

dn: uid=lstrom,ou=people,dc=example,dc=org
objectClass: inetOrgPerson
objectClass: kalveroUser
uid: lstrom
cn:: TGVuYSBTdHLDtm0=
sn: Strom
kalveroAgentName: kal-agent/Calendar/Acme

dn: uid=pholm,ou=people,dc=example,dc=org
objectClass: inetOrgPerson
uid: pholm
cn: Per Holm
sn: Holm
mail: per.holm@example.org

dn: cn=kal-agent,ou=agents,dc=example,dc=org
objectClass: kalveroAgent
cn: kal-agent
kalveroName: kal-agent/Calendar/Acme
mail: kal-agent@example.org
)";
  for (int i = 1; i <= kBulkPeople; ++i) {
    char uid[16];
    std::snprintf(uid, sizeof uid, "bulk%02d", i);
    ldif += std::string("\ndn: uid=") + uid + ",ou=people,dc=example,dc=org\nobjectClass: inetOrgPerson\nuid: " + uid +
            "\ncn: Bulk Person\nsn: Person\nmail: " + uid + "@example.org\n";
  }
  return ldif;
}

std::string TestTreeConfig() {
  // Soft and hard limits equal kServerSizeLimit, while prtotal=unlimited lets a paged search
  // return more in total. userPassword serves only for anonymous binds, only the gateway DN and
  // the peer-credential DN read ou=people, and everything else is readable by all.
  return "sizelimit size.soft=" + std::to_string(kServerSizeLimit) + " size.hard=" + std::to_string(kServerSizeLimit) +
         " size.prtotal=unlimited\n"
         "access to attrs=userPassword by anonymous auth by * none\n"
         "access to dn.subtree=\"ou=people,dc=example,dc=org\"\n"
         "  by dn.exact=\"" + std::string(kGatewayDn) + "\" read\n"
         "  by dn.exact=\"" + SlapdServer::PeerCredentialDn() + "\" read\n"
         "  by * none\n"
         "access to * by * read\n";
}

// SASL EXTERNAL over ldapi binds as the peer-credential DN that the rules let read people. A page
// size of 2 makes even small results span several pages.
ldap_directory::LdapSettings TreeSettings(const SlapdServer& server) {
  ldap_directory::LdapSettings settings;
  settings.uris = {server.LdapiUri()};
  settings.bind = ldap_directory::BindMethod::kSaslExternal;
  settings.people.base = "ou=people,dc=example,dc=org";
  settings.agents.base = "ou=agents,dc=example,dc=org";
  settings.pageSize = 2;
  settings.networkTimeout = std::chrono::milliseconds(2000);
  settings.searchTimeout = std::chrono::milliseconds(5000);
  return settings;
}

}  // namespace kvt::testing

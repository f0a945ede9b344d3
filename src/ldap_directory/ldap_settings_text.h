#pragma once

// The LDAP directory's settings as kvtgate.conf writes them: with "directory = ldap", the lines
// whose names start with "ldap_" (docs/directory.md lists them):
//
//   ldap_uri = ldaps://ldap1.example.org ldaps://ldap2.example.org
//   ldap_bind = simple                 # none, simple or sasl_external
//   ldap_bind_dn = cn=kvtgate,ou=services,dc=example,dc=org
//   ldap_password_file = /etc/kvtgate/ldap.secret
//   ldap_people_base = ou=people,dc=example,dc=org
//
// A name not known or a value that cannot be read is refused with the name, as the rest of the
// file is; a list (URIs, attribute names) is separated by blanks.

#include <span>
#include <string>
#include <utility>

#include "kvt_format/result.h"
#include "ldap_directory/ldap_settings.h"

namespace kvt::ldap_directory {

// Every name this reads, for a settings file that checks that it knows each of its names.
std::span<const std::string_view> LdapSettingNames();

// The defaults of LdapSettings with the given "ldap_..." lines applied, checked as CheckSettings
// checks them.
Result<LdapSettings> ReadLdapSettings(std::span<const std::pair<std::string, std::string>> lines);

}  // namespace kvt::ldap_directory

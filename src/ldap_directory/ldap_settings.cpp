/*
 * Checks LdapSettings before any server is reached. It looks at the URI schemes, keeps a simple
 * bind from sending its password in the clear, and checks the bind credentials, the sizes, the
 * parentheses of the scope filters and the required attributes. The first problem found is
 * returned as a Failure naming its subject.
 */
#include "ldap_directory/ldap_settings.h"

#include <string_view>

namespace kvt::ldap_directory {
namespace {

bool StartsWith(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

Failure Refused(std::string_view subject, std::string_view reason) {
  return Failure{"LdapSettings", std::string(subject), 0, std::string(reason)};
}

// Whether a filter is one parenthesised filter, as "(&scope question)" needs it.
bool IsWholeFilter(std::string_view filter) {
  // "(&(a=1)(b=2))" passes. "(a=1)(b=2)" fails because depth returns to 0 before the last
  // character. A backslash skips the character after it, so an escaped parenthesis does not count.
  if (filter.size() < 3 || filter.front() != '(' || filter.back() != ')') return false;
  int depth = 0;
  for (std::size_t i = 0; i < filter.size(); ++i) {
    if (filter[i] == '\\') {
      ++i;
    } else if (filter[i] == '(') {
      ++depth;
    } else if (filter[i] == ')' && --depth == 0 && i + 1 != filter.size()) {
      return false;
    }
  }
  return depth == 0;
}

}  // namespace

Result<Done> CheckSettings(const LdapSettings& settings) {
  if (settings.uris.empty()) return Refused("uri", "no server is named");
  for (const auto& uri : settings.uris) {
    if (!StartsWith(uri, "ldap://") && !StartsWith(uri, "ldaps://") && !StartsWith(uri, "ldapi://")) {
      return Refused(uri, "a server is named by an ldap://, ldaps:// or ldapi:// URI");
    }
    // The password must not cross a network in the clear, on any server of the list.
    if (settings.bind == BindMethod::kSimple && StartsWith(uri, "ldap://") && !settings.startTls) {
      return Refused(uri, "a simple bind sends its password: only over ldaps://, ldapi:// or with StartTLS");
    }
  }
  // Both the bind DN and the password file are required for a simple bind; whether the file exists
  // is not checked here.
  if (settings.bind == BindMethod::kSimple && (settings.bindDn.empty() || settings.passwordFile.empty())) {
    return Refused("bind", "a simple bind needs a bind DN and a password file");
  }
  if (settings.pageSize < 1) return Refused("page size", "the page size is at least 1");
  if (settings.chunkSize < 1) return Refused("chunk size", "at least one question goes into a search");
  for (const SearchScope* scope : {&settings.people, &settings.agents}) {
    if (!scope->filter.empty() && !IsWholeFilter(scope->filter)) {
      return Refused(scope->filter, "a search filter is one filter in parentheses");
    }
  }
  // The mail and common-name attributes are required because address and name lookups and EntryOf
  // read them without checking for an empty name.
  if (settings.attributes.mail.empty() || settings.attributes.commonNames.empty()) {
    return Refused("attributes", "the mail and common-name attributes are named");
  }
  return Done{};
}

}  // namespace kvt::ldap_directory

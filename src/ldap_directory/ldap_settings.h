#pragma once

// How the gateway reads an LDAP directory (OpenLDAP, Active Directory, ...): where the servers
// are, how to bind, where people and Kalvero agents lie, and which attribute holds each item.
// The defaults suit an OpenLDAP tree with inetOrgPerson entries and dist/ldap/kalvero.schema;
// docs/directory.md maps them onto Active Directory.
//
// Defaults:
//   uris                  ldapi:///  (tried in order; the next when one cannot be reached)
//   startTls              off      (the server's certificate is always verified)
//   tlsCaFile             ldap.conf's TLS_CACERT
//   bind                  none (anonymous)
//   networkTimeout        5 s      connecting to one server
//   searchTimeout         5 s      one search, all its pages
//   pageSize              500      entries per page (paged results; Active Directory gives 1,000
//                                  at most, so any value up to that works there)
//   chunkSize             50       questions joined into one OR filter
//   people                base "", filter (objectClass=inetOrgPerson)
//   agents                base "", filter (objectClass=kalveroAgent)
//   mail                  mail
//   aliases               kalveroMailAlias (further addresses, several values each)
//   canonicalName         kalveroName (when absent, the entry's first cn is its name)
//   shortNames            uid
//   commonNames           cn
//   agentName             kalveroAgentName
//   agentAddress          mail      (on the agent's own entry)
//   calendarServer        kalveroCalendarServer
//   calendarPath          kalveroCalendarPath
//   entryType             kalveroEntryType
//   cache                 5 min for answers found, 1 min for answers not found, 10,000 answers;
//                         expired answers never serve (see answer_cache.h)
// Referrals are never chased: a referral to another server would bind there without the
// settings given here.

#include <chrono>
#include <string>
#include <vector>

#include "kvt_format/result.h"

namespace kvt::ldap_directory {

enum class BindMethod {
  kNone,          // anonymous
  kSimple,        // a DN and a password read from a file; only over ldaps://, StartTLS or ldapi://
  kSaslExternal,  // the identity of the connection itself: ldapi:// peer credentials, a TLS client
};

struct SearchScope {
  std::string base;    // the subtree searched
  std::string filter;  // what an entry of this kind is, ANDed with each question's filter
};

struct AttributeNames {
  std::string mail = "mail";
  std::vector<std::string> aliases{"kalveroMailAlias"};
  std::string canonicalName = "kalveroName";
  std::vector<std::string> shortNames{"uid"};
  std::string commonNames = "cn";
  std::string agentName = "kalveroAgentName";
  std::string agentAddress = "mail";
  std::string calendarServer = "kalveroCalendarServer";
  std::string calendarPath = "kalveroCalendarPath";
  std::string entryType = "kalveroEntryType";
};

struct CacheSettings {
  std::chrono::seconds foundFor{300};
  std::chrono::seconds notFoundFor{60};
  std::size_t maxAnswers = 10'000;  // 0: no cache
};

struct LdapSettings {
  std::vector<std::string> uris{"ldapi:///"};
  bool startTls = false;
  std::string tlsCaFile;  // the CAs a server's certificate is checked against; empty: ldap.conf's
  BindMethod bind = BindMethod::kNone;
  std::string bindDn;
  std::string passwordFile;  // its first line is the password; read at every connection
  std::chrono::milliseconds networkTimeout{5000};
  std::chrono::milliseconds searchTimeout{5000};
  int pageSize = 500;
  std::size_t chunkSize = 50;
  SearchScope people{"", "(objectClass=inetOrgPerson)"};
  SearchScope agents{"", "(objectClass=kalveroAgent)"};
  AttributeNames attributes;
  CacheSettings cache;
};

// Done, or why the settings cannot be used: no URI, a URI of another scheme, a simple bind
// that would send its password in the clear, a filter without its parentheses, ...
Result<Done> CheckSettings(const LdapSettings& settings);

}  // namespace kvt::ldap_directory

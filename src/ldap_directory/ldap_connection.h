#pragma once

// A thin RAII layer over libldap: one connection, connected, TLS-wrapped and bound as the
// settings say, and paged subtree searches over it. Only this folder sees <ldap.h>.

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kvt_format/result.h"
#include "ldap_directory/ldap_settings.h"

struct ldap;  // LDAP of <ldap.h>

namespace kvt::ldap_directory {

// One entry as the server returned it.
struct RawEntry {
  std::string dn;
  std::vector<std::pair<std::string, std::vector<std::string>>> attributes;

  // The values of an attribute (its name compared without letter case); empty when none.
  std::span<const std::string> Values(std::string_view attribute) const;
};

struct SearchFailure {
  std::string why;
  bool connectionLost = false;  // the server closed the connection: a new one may succeed
};

class LdapConnection {
 public:
  // Connects to the first of the settings' servers that answers, starts TLS and binds.
  static Result<LdapConnection> Open(const LdapSettings& settings);

  // Every entry under base that filter matches, with the attributes asked for, fetched in
  // pages of pageSize until the server has no more, all within timeout. A server that stops
  // early (a size limit) is a failure, never a short answer.
  std::variant<std::vector<RawEntry>, SearchFailure> Search(const std::string& base, const std::string& filter,
                                                            const std::vector<std::string>& attributes, int pageSize,
                                                            std::chrono::milliseconds timeout) const;

 private:
  struct Unbind {
    void operator()(ldap* handle) const;
  };
  explicit LdapConnection(ldap* handle) : handle_(handle) {}
  std::unique_ptr<ldap, Unbind> handle_;
};

}  // namespace kvt::ldap_directory

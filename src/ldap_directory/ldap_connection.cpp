/*
 * Wraps libldap for the directory. Open builds one handle from all the URIs, sets its options and
 * TLS, connects, then binds. It returns a connection that owns the handle and unbinds it when
 * destroyed. Search runs a paged subtree search, page after page, until the server's cookie is
 * empty or one overall deadline passes. It tells the caller whether a failure means the connection
 * was lost. Every libldap call that may write to the server runs with SIGPIPE held for the calling
 * thread.
 */
#include "ldap_directory/ldap_connection.h"

#include <ldap.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>

#include <fstream>
#include <variant>

#include "ldap_directory/name_rules.h"

namespace kvt::ldap_directory {
namespace {

// These deleters pair each libldap object with its own free function, so that unique_ptr frees it
// on every return path.
struct MessageFree {
  void operator()(LDAPMessage* message) const { ldap_msgfree(message); }
};
using Message = std::unique_ptr<LDAPMessage, MessageFree>;

struct ControlFree {
  void operator()(LDAPControl* control) const { ldap_control_free(control); }
};
struct ControlsFree {
  void operator()(LDAPControl** controls) const { ldap_controls_free(controls); }
};
struct MemoryFree {
  void operator()(void* memory) const { ldap_memfree(memory); }
};
struct BerFree {
  void operator()(BerElement* ber) const { ber_free(ber, 0); }
};
struct ValuesFree {
  void operator()(berval** values) const { ldap_value_free_len(values); }
};

// A cookie of the paged-results control, owned.
class Cookie {
 public:
  Cookie() = default;
  ~Cookie() { ber_memfree(value_.bv_val); }
  Cookie(const Cookie&) = delete;
  Cookie& operator=(const Cookie&) = delete;
  berval* get() { return &value_; }
  bool empty() const { return value_.bv_len == 0; }
  // Frees the old cookie before taking ownership of next's buffer. The class cannot be copied, so
  // each buffer is freed once.
  void Replace(berval next) {
    ber_memfree(value_.bv_val);
    value_ = next;
  }

 private:
  berval value_{0, nullptr};
};

// A server that closed the connection makes the next write raise SIGPIPE, which would end the
// process. Blocked for this thread while libldap writes, and a SIGPIPE raised meanwhile taken
// back, so that the error comes back as EPIPE and nothing of the process's signal handling
// changes.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Records whether a SIGPIPE was already pending, so the destructor takes back only one raised
    // while held.
    pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeHeld() {
    if (!pendingBefore_) {
      sigset_t pending;
      sigpending(&pending);
      const timespec none{0, 0};
      // A zero timeout takes the pending signal without waiting. This must come before the mask is
      // restored, because restoring first would deliver it and end the process.
      if (sigismember(&pending, SIGPIPE) == 1) sigtimedwait(&pipe_, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool pendingBefore_ = false;
};

timeval TimevalOf(std::chrono::milliseconds span) {
  // At least 1 ms. Example: 2500 ms gives {2, 500000}, and 0 or a negative span gives {0, 1000}.
  const auto count = std::max<std::chrono::milliseconds::rep>(span.count(), 1);
  return timeval{static_cast<time_t>(count / 1000), static_cast<suseconds_t>((count % 1000) * 1000)};
}

std::string ErrorText(std::string_view what, int code) {
  return std::string(what) + ": " + ldap_err2string(code);
}

// Errors that say the server closed the connection (it restarted, or dropped an idle one): a
// new connection may well succeed. After any other failure the connection is dropped too, but
// the search is not tried again, so that a server that hangs costs one timeout, not two.
bool LosesConnection(int code) { return code == LDAP_SERVER_DOWN || code == LDAP_CONNECT_ERROR; }

Result<std::string> ReadPassword(const std::string& path) {
  std::ifstream file(path);
  std::string password;
  // Only the first line is used, so a trailing newline in the file does not become part of the
  // password.
  if (!file || !std::getline(file, password)) {
    return Failure{"LdapBind", path, 0, "the password file cannot be read"};
  }
  // Strips the carriage return of a file with CRLF line ends. Other trailing spaces are kept.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) return Failure{"LdapBind", path, 0, "the password file's first line is empty"};
  return password;
}

std::vector<RawEntry> EntriesOf(LDAP* handle, LDAPMessage* result) {
  std::vector<RawEntry> entries;
  for (LDAPMessage* entry = ldap_first_entry(handle, result); entry != nullptr;
       entry = ldap_next_entry(handle, entry)) {
    RawEntry raw;
    // An entry without a DN keeps an empty dn.
    if (const std::unique_ptr<char, MemoryFree> dn{ldap_get_dn(handle, entry)}) raw.dn = dn.get();
    BerElement* berRaw = nullptr;
    for (char* name = ldap_first_attribute(handle, entry, &berRaw); name != nullptr;
         name = ldap_next_attribute(handle, entry, berRaw)) {
      const std::unique_ptr<char, MemoryFree> owned{name};
      std::vector<std::string> values;
      // Values are copied by length, so binary values survive. An attribute with no values is
      // still listed, with an empty list.
      if (const std::unique_ptr<berval*, ValuesFree> list{ldap_get_values_len(handle, entry, name)}) {
        for (berval** value = list.get(); *value != nullptr; ++value) {
          values.emplace_back((*value)->bv_val, (*value)->bv_len);
        }
      }
      raw.attributes.emplace_back(name, std::move(values));
    }
    // Wrapped after the attribute loop, so the element is freed once, after the last attribute is
    // read.
    const std::unique_ptr<BerElement, BerFree> ber{berRaw};
    entries.push_back(std::move(raw));
  }
  return entries;
}

}  // namespace

std::span<const std::string> RawEntry::Values(std::string_view attribute) const {
  for (const auto& [name, values] : attributes) {
    // The first attribute whose name matches, ignoring ASCII case, is used; no match gives an
    // empty span.
    if (EqualsIgnoringAsciiCase(name, attribute)) return values;
  }
  return {};
}

void LdapConnection::Unbind::operator()(ldap* handle) const {
  const SigpipeHeld held;
  // Unbinding writes to the server, which may already have closed the connection.
  ldap_unbind_ext_s(handle, nullptr, nullptr);
}

Result<LdapConnection> LdapConnection::Open(const LdapSettings& settings) {
  if (auto checked = CheckSettings(settings); !checked) return checked.failure();
  std::string uris;
  for (const auto& uri : settings.uris) {
    // Joined into the space-separated list that ldap_initialize accepts.
    if (!uris.empty()) uris += ' ';
    uris += uri;
  }
  LDAP* raw = nullptr;
  if (const int code = ldap_initialize(&raw, uris.c_str()); code != LDAP_SUCCESS) {
    return Failure{"LdapConnect", uris, 0, ErrorText("the URIs cannot be used", code)};
  }
  const SigpipeHeld held;
  // From here the connection owns the handle, so each Failure returned below also unbinds it.
  LdapConnection connection(raw);
  LDAP* handle = connection.handle_.get();
  const int version = LDAP_VERSION3;
  const timeval network = TimevalOf(settings.networkTimeout);
  const timeval operation = TimevalOf(settings.searchTimeout);
  ldap_set_option(handle, LDAP_OPT_PROTOCOL_VERSION, &version);
  // With referrals off, answers come only from the servers named.
  ldap_set_option(handle, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  ldap_set_option(handle, LDAP_OPT_RESTART, LDAP_OPT_ON);
  ldap_set_option(handle, LDAP_OPT_NETWORK_TIMEOUT, &network);
  ldap_set_option(handle, LDAP_OPT_TIMEOUT, &operation);
  bool tls = settings.startTls;
  for (const auto& uri : settings.uris) tls = tls || uri.rfind("ldaps://", 0) == 0;
  if (tls) {
    // The server's certificate is checked whatever ldap.conf or ~/.ldaprc say: a password or a
    // directory's answers from a server that is not the one named would decide mail.
    const int demand = LDAP_OPT_X_TLS_DEMAND;
    const int newContext = 0;
    ldap_set_option(handle, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
    if (!settings.tlsCaFile.empty()) ldap_set_option(handle, LDAP_OPT_X_TLS_CACERTFILE, settings.tlsCaFile.c_str());
    // The new context is made after the certificate settings so that it is built with them; a
    // value of 0 asks for a client context.
    if (const int code = ldap_set_option(handle, LDAP_OPT_X_TLS_NEWCTX, &newContext); code != LDAP_OPT_SUCCESS) {
      return Failure{"LdapStartTls", settings.tlsCaFile, 0, ErrorText("the TLS CA file cannot be used", code)};
    }
  }
  // Connects now, so that a server that cannot be reached is told apart from one that refuses.
  if (const int code = ldap_connect(handle); code != LDAP_SUCCESS) {
    return Failure{"LdapConnect", uris, 0, ErrorText("no server can be reached", code)};
  }
  if (settings.startTls) {
    if (const int code = ldap_start_tls_s(handle, nullptr, nullptr); code != LDAP_SUCCESS) {
      return Failure{"LdapStartTls", uris, 0, ErrorText("StartTLS failed", code)};
    }
  }
  int code = LDAP_SUCCESS;
  switch (settings.bind) {
    case BindMethod::kNone:
      break;
    case BindMethod::kSimple: {
      auto password = ReadPassword(settings.passwordFile);
      if (!password) return password.failure();
      // The credentials point into password, which lives until the bind returns.
      berval credentials{static_cast<ber_len_t>(password->size()), password->data()};
      code = ldap_sasl_bind_s(handle, settings.bindDn.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr,
                              nullptr);
      break;
    }
    case BindMethod::kSaslExternal: {
      // An empty response, present: no authorisation identity other than the connection's.
      char nothing[] = "";
      berval empty{0, nothing};
      code = ldap_sasl_bind_s(handle, nullptr, "EXTERNAL", &empty, nullptr, nullptr, nullptr);
      break;
    }
  }
  // kNone leaves code at LDAP_SUCCESS, so an anonymous connection is returned.
  if (code != LDAP_SUCCESS) {
    return Failure{"LdapBind", settings.bindDn, 0, ErrorText("the bind was refused", code)};
  }
  return connection;
}

std::variant<std::vector<RawEntry>, SearchFailure> LdapConnection::Search(const std::string& base,
                                                                          const std::string& filter,
                                                                          const std::vector<std::string>& attributes,
                                                                          int pageSize,
                                                                          std::chrono::milliseconds timeout) const {
  const SigpipeHeld held;
  LDAP* handle = handle_.get();
  std::vector<char*> attributeList;
  // libldap takes char** without writing through it; the list must end with a null pointer.
  for (const auto& attribute : attributes) attributeList.push_back(const_cast<char*>(attribute.c_str()));
  attributeList.push_back(nullptr);
  // One deadline covers all pages. Example: with a 5000 ms timeout, a first page taking 3200 ms
  // leaves the second page a limit of 1800 ms.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<RawEntry> entries;
  Cookie cookie;
  do {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return SearchFailure{"the search took longer than its timeout", false};
    LDAPControl* pageRaw = nullptr;
    // The first page is asked for without a cookie, and later pages send the server's last cookie.
    // Criticality 0 lets a server without paging ignore the control.
    if (const int code = ldap_create_page_control(handle, pageSize, cookie.empty() ? nullptr : cookie.get(), 0,
                                                  &pageRaw);
        code != LDAP_SUCCESS) {
      return SearchFailure{ErrorText("the paged-results control cannot be made", code), false};
    }
    const std::unique_ptr<LDAPControl, ControlFree> page{pageRaw};
    LDAPControl* serverControls[] = {page.get(), nullptr};
    timeval limit = TimevalOf(left);
    LDAPMessage* resultRaw = nullptr;
    const int code = ldap_search_ext_s(handle, base.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(),
                                       attributeList.data(), 0, serverControls, nullptr, &limit, LDAP_NO_LIMIT,
                                       &resultRaw);
    // The result is owned even when the search fails, since the server may still return a message.
    const Message result{resultRaw};
    if (code != LDAP_SUCCESS) {
      // A size limit is not retried: a new connection would stop at the same limit.
      if (code == LDAP_SIZELIMIT_EXCEEDED) {
        return SearchFailure{"the server stopped at its size limit: raise it or the page size's limit", false};
      }
      return SearchFailure{ErrorText("the search failed", code), LosesConnection(code)};
    }
    auto page_entries = EntriesOf(handle, result.get());
    for (auto& entry : page_entries) entries.push_back(std::move(entry));
    LDAPControl** returnedRaw = nullptr;
    int resultCode = LDAP_SUCCESS;
    // The final 0 leaves freeing the result to its owner.
    if (const int parsed = ldap_parse_result(handle, result.get(), &resultCode, nullptr, nullptr, nullptr,
                                             &returnedRaw, 0);
        parsed != LDAP_SUCCESS) {
      // Flagged as a lost connection, so the caller may try again on a new one.
      return SearchFailure{ErrorText("the search result cannot be read", parsed), true};
    }
    const std::unique_ptr<LDAPControl*, ControlsFree> returned{returnedRaw};
    LDAPControl* response = returned ? ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, returned.get(), nullptr) : nullptr;
    if (response == nullptr) break;  // a server without paging gave everything at once
    ber_int_t estimate = 0;
    berval next{0, nullptr};
    if (const int parsedPage = ldap_parse_pageresponse_control(handle, response, &estimate, &next);
        parsedPage != LDAP_SUCCESS) {
      return SearchFailure{ErrorText("the paged-results answer cannot be read", parsedPage), false};
    }
    // The new cookie takes over the server's buffer; an empty cookie marks the last page and ends
    // the loop.
    cookie.Replace(next);
  } while (!cookie.empty());
  return entries;
}

}  // namespace kvt::ldap_directory

#pragma once

// Whether the From of a message is authenticated: by the organisation's own server's
// Authentication-Results (DMARC or DKIM pass for the From's domain, none believed when they
// contradict each other), by an SMTP AUTH login whose address the From is, by a trusted sending
// host or local submission, or by the administrator's choice to trust every sender.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/route.h"

namespace kvt::gateway {

// One result of an Authentication-Results header: "dkim=pass header.d=acme.example".
struct AuthenticationResult {
  std::string method;  // lower case: "dkim", "dmarc", "spf", ...
  std::string result;  // lower case: "pass", "fail", ...
  std::vector<std::pair<std::string, std::string>> properties;  // "header.d", lower-case name
};

struct AuthenticationResults {
  std::string authservId;
  std::vector<AuthenticationResult> results;
};

// The value of one Authentication-Results header (RFC 8601), comments removed; an authserv-id
// of none when the value cannot be read.
AuthenticationResults ParseAuthenticationResults(std::string_view value);

struct SenderAuthentication {
  bool authenticated = false;
  std::string how;  // what authenticated it, or why nothing did
};

// fromAddress is the message's one From mailbox; headerValues the values of its
// Authentication-Results headers, in order; loginAddresses the addresses the address book gives
// the envelope's SMTP AUTH login. A login that is not the From's authenticates nothing, and no
// other way then does either.
SenderAuthentication AuthenticateFrom(std::string_view fromAddress,
                                      const std::vector<std::string>& headerValues,
                                      const Envelope& envelope, const Trust& trust,
                                      std::span<const std::string> loginAddresses = {});

// The domain of an address (after its last "@"), lower case; empty when it has none.
std::string DomainOf(std::string_view address);

// Whether two addresses are the same mailbox: the domain's letter case aside, and the local
// part's too, as mail systems treat it in practice.
bool SameAddress(std::string_view a, std::string_view b);

}  // namespace kvt::gateway

// Fuzz target of the trust decision on Authentication-Results: the input's first line is the
// From's address, each further line the value of one header (the From's domain made of domain
// characters for the properties that add headers naming it). Nothing crashes; a From is taken as
// authenticated only with a pass of the trusted server for its domain; another server's headers
// change nothing; a contradiction of the trusted server's results (two dmarc results) and a
// header.i that names the domain under another signing domain never make a From authenticated.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/sender_trust.h"

namespace {

constexpr std::string_view kTrusted = "mail.acme.example";

[[noreturn]] void Broken(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s\n--- input ---\n%.*s\n", what, static_cast<int>(input.size()),
               input.data());
  std::abort();
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whether some header of the trusted server reports a pass that names the domain.
bool TrustedPassNamed(const std::vector<std::string>& headers, std::string_view domain) {
  for (const std::string& value : headers) {
    const auto parsed = kvt::gateway::ParseAuthenticationResults(value);
    if (!SameText(parsed.authservId, kTrusted)) continue;
    for (const auto& result : parsed.results) {
      if (result.result != "pass") continue;
      for (const auto& [name, property] : result.properties) {
        if ((name == "header.from" || name == "header.d") && SameText(property, domain)) {
          return true;
        }
      }
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at <= input.size();) {
    const std::size_t end = std::min(input.find('\n', at), input.size());
    lines.emplace_back(input.substr(at, end - at));
    at = end + 1;
  }
  const std::string from = lines.front();
  const std::vector<std::string> headers(lines.begin() + 1, lines.end());
  kvt::gateway::Trust trust;
  trust.authservId = std::string(kTrusted);
  const kvt::gateway::Envelope envelope;
  const auto check = [&](const std::vector<std::string>& values) {
    return kvt::gateway::AuthenticateFrom(from, values, envelope, trust).authenticated;
  };
  const bool authenticated = check(headers);
  const std::string domain = kvt::gateway::DomainOf(from);
  if (authenticated && !TrustedPassNamed(headers, domain)) {
    Broken("authenticated without the trusted server's pass for the domain", input);
  }
  // The headers added below name the domain as a verifier writes it: only a domain of letters,
  // digits, dots and hyphens stands in them unquoted.
  const bool plainDomain =
      !domain.empty() && domain.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") ==
                             std::string::npos;
  if (!plainDomain) return 0;
  std::vector<std::string> more = headers;
  more.push_back("mx.evil.example; dkim=pass header.d=" + domain + "; dmarc=pass header.from=" +
                 domain);
  if (check(more) != authenticated) Broken("another server's header changed the outcome", input);
  more = headers;
  more.push_back(std::string(kTrusted) + "; dkim=pass header.d=signer." + domain +
                 ".invalid header.i=@" + domain);
  if (check(more) && !authenticated) Broken("header.i alone authenticated the From", input);
  more = headers;
  more.push_back(std::string(kTrusted) + "; dmarc=pass header.from=" + domain +
                 "; dmarc=fail header.from=" + domain);
  if (check(more)) Broken("contradicting dmarc results were believed", input);
  return 0;
}

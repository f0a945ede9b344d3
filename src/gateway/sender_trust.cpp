#include "gateway/sender_trust.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

namespace kvt::gateway {
namespace {

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The value without its comments (nested parentheses, outside quoted strings), each comment a
// blank; quoted strings kept with their quotes.
std::string WithoutComments(std::string_view value) {
  std::string out;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted) {
      out += c;
      if (c == '\\' && i + 1 < value.size())
        out += value[++i];
      else if (c == '"')
        quoted = false;
    } else if (depth > 0) {
      if (c == '\\')
        ++i;
      else if (c == '(')
        ++depth;
      else if (c == ')' && --depth == 0)
        out += ' ';
    } else if (c == '(') {
      depth = 1;
    } else {
      if (c == '"') quoted = true;
      out += c;
    }
  }
  return out;
}

// Splits at the separator outside quoted strings; blank tokens are dropped. The quotes stay
// when keepQuotes is set (for a second split of the tokens), else they go.
std::vector<std::string> SplitOutsideQuotes(std::string_view text, bool (*separator)(char),
                                            bool keepQuotes) {
  std::vector<std::string> tokens;
  std::string token;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!quoted && separator(c)) {
      if (!token.empty()) tokens.push_back(std::move(token));
      token.clear();
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
      if (keepQuotes) token += c;
    } else if (quoted && c == '\\' && i + 1 < text.size()) {
      if (keepQuotes) token += c;
      token += text[++i];
    } else {
      token += c;
    }
  }
  if (!token.empty()) tokens.push_back(std::move(token));
  return tokens;
}

bool IsSemicolon(char c) {
  return c == ';';
}
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Property(const AuthenticationResult& result, std::string_view name) {
  for (const auto& [key, value] : result.properties) {
    if (key == name) return value;
  }
  return {};
}

// A pass for the domain: dmarc by header.from, dkim by the signing domain (header.d) only, as
// header.i alone may name a domain other than the one that signed.
bool PassForDomain(const AuthenticationResult& result, std::string_view domain) {
  if (result.result != "pass") return false;
  if (result.method == "dmarc") return EqualNoCase(Property(result, "header.from"), domain);
  if (result.method == "dkim") return EqualNoCase(Property(result, "header.d"), domain);
  return false;
}

bool SameNonEmpty(std::string_view a, std::string_view b) {
  return !a.empty() && EqualNoCase(a, b);
}

// Why the results of the trusted server cannot all be true; empty when they can: more than one
// DMARC result, or one DKIM signature (by header.b, or its domain header.d) both passed and not.
std::string Contradiction(const std::vector<AuthenticationResult>& results) {
  const auto dmarc = std::count_if(results.begin(), results.end(),
                                   [](const auto& r) { return r.method == "dmarc"; });
  if (dmarc > 1) return std::to_string(dmarc) + " dmarc results";
  for (const AuthenticationResult& pass : results) {
    if (pass.method != "dkim" || pass.result != "pass") continue;
    for (const AuthenticationResult& other : results) {
      if (other.method != "dkim" || other.result == "pass" || other.result == "none") continue;
      // One signature is named by its header.b where both results give one; two signatures
      // of one domain (one broken on the way, one intact) are no contradiction. Without
      // header.b, the same header.d stands for the same signature.
      const std::string_view passB = Property(pass, "header.b");
      const std::string_view otherB = Property(other, "header.b");
      const bool sameSignature =
          !passB.empty() && !otherB.empty()
              ? passB == otherB
              : SameNonEmpty(Property(pass, "header.d"), Property(other, "header.d"));
      if (sameSignature) {
        return "dkim=pass and dkim=" + other.result + " for " +
               std::string(Property(pass, "header.d"));
      }
    }
  }
  return {};
}

}  // namespace

std::string DomainOf(std::string_view address) {
  const std::size_t at = address.rfind('@');
  return at == std::string_view::npos ? std::string() : LowerCase(address.substr(at + 1));
}

bool SameAddress(std::string_view a, std::string_view b) {
  return !a.empty() && EqualNoCase(a, b);
}

AuthenticationResults ParseAuthenticationResults(std::string_view value) {
  AuthenticationResults parsed;
  const auto statements = SplitOutsideQuotes(WithoutComments(value), IsSemicolon, true);
  if (statements.empty()) return parsed;
  // The authserv-id as written, quotes and escapes kept: verifiers write it as a plain token,
  // and a quoted or escaped one ("mx\.acme\.example") is how a forged header would slip past a
  // header_checks pattern of the plain id, so it matches no trusted id.
  const auto head = SplitOutsideQuotes(statements.front(), IsBlank, true);
  if (head.empty()) return parsed;
  parsed.authservId = head.front();
  for (std::size_t i = 1; i < statements.size(); ++i) {
    const auto tokens = SplitOutsideQuotes(statements[i], IsBlank, false);
    if (tokens.empty()) continue;
    AuthenticationResult result;
    const std::size_t equals = tokens.front().find('=');
    if (equals == std::string::npos) continue;  // "none", or nothing that can be read
    result.method = LowerCase(tokens.front().substr(0, equals));
    result.result = LowerCase(tokens.front().substr(equals + 1));
    for (std::size_t t = 1; t < tokens.size(); ++t) {
      const std::size_t at = tokens[t].find('=');
      if (at == std::string::npos) continue;
      result.properties.emplace_back(LowerCase(tokens[t].substr(0, at)), tokens[t].substr(at + 1));
    }
    parsed.results.push_back(std::move(result));
  }
  return parsed;
}

SenderAuthentication AuthenticateFrom(std::string_view fromAddress,
                                      const std::vector<std::string>& headerValues,
                                      const Envelope& envelope, const Trust& trust,
                                      std::span<const std::string> loginAddresses) {
  if (trust.trustUnauthenticated) return {true, "every sender is trusted"};
  // A login speaks for its own addresses only, whatever host it came through.
  if (!envelope.saslLogin.empty()) {
    if (std::any_of(loginAddresses.begin(), loginAddresses.end(),
                    [&](const std::string& address) { return SameAddress(address, fromAddress); })) {
      return {true, "SMTP AUTH login " + envelope.saslLogin + ", whose address the From is"};
    }
    return {false, "the SMTP AUTH login " + envelope.saslLogin +
                       " is not the From's in the address book"};
  }
  for (const std::string& host : trust.trustedHosts) {
    if (EqualNoCase(host, "local")) {
      if (!trust.localDaemonName.empty() && envelope.daemonName == trust.localDaemonName) {
        return {true, "local submission (daemon " + envelope.daemonName + ")"};
      }
    } else if (!envelope.clientAddress.empty() && EqualNoCase(host, envelope.clientAddress)) {
      return {true, "sent from trusted host " + envelope.clientAddress};
    }
  }
  const std::string domain = DomainOf(fromAddress);
  if (domain.empty()) return {false, "the From has no domain"};
  if (!trust.authservId.empty()) {
    std::vector<AuthenticationResult> ours;
    for (const std::string& value : headerValues) {
      AuthenticationResults parsed = ParseAuthenticationResults(value);
      if (!EqualNoCase(parsed.authservId, trust.authservId)) continue;
      for (AuthenticationResult& result : parsed.results) ours.push_back(std::move(result));
    }
    if (const std::string contradiction = Contradiction(ours); !contradiction.empty()) {
      return {false, trust.authservId + "'s results contradict each other (" + contradiction +
                         "): none is believed"};
    }
    for (const AuthenticationResult& result : ours) {
      if (PassForDomain(result, domain)) return {true, result.method + "=pass for " + domain};
    }
  }
  return {false, "no " +
                     (trust.authservId.empty() ? std::string("trusted") : trust.authservId + "'s") +
                     " dmarc=pass or dkim=pass (header.d) for " + domain +
                     " and no trusted login or sending host"};
}

}  // namespace kvt::gateway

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

// Whether a result names the domain: dmarc by header.from, dkim by header.d or header.i.
bool ResultForDomain(const AuthenticationResult& result, std::string_view domain) {
  for (const auto& [name, value] : result.properties) {
    if (result.method == "dmarc" && name == "header.from" && EqualNoCase(value, domain))
      return true;
    if (result.method == "dkim" && name == "header.d" && EqualNoCase(value, domain)) return true;
    if (result.method == "dkim" && name == "header.i" && EqualNoCase(DomainOf(value), domain)) {
      return true;
    }
  }
  return false;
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
  const auto head = SplitOutsideQuotes(statements.front(), IsBlank, false);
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
                                      const Envelope& envelope, const Trust& trust) {
  if (trust.trustUnauthenticated) return {true, "every sender is trusted"};
  const std::string client = envelope.clientAddress.empty() ? "local" : envelope.clientAddress;
  if (std::any_of(trust.trustedHosts.begin(), trust.trustedHosts.end(),
                  [&](const std::string& host) { return EqualNoCase(host, client); })) {
    return {true, "sent from trusted host " + client};
  }
  const std::string domain = DomainOf(fromAddress);
  if (domain.empty()) return {false, "the From has no domain"};
  if (!trust.authservId.empty()) {
    for (const std::string& value : headerValues) {
      const AuthenticationResults parsed = ParseAuthenticationResults(value);
      if (!EqualNoCase(parsed.authservId, trust.authservId)) continue;
      for (const AuthenticationResult& result : parsed.results) {
        if (result.result == "pass" && ResultForDomain(result, domain)) {
          return {true, result.method + "=pass for " + domain};
        }
      }
    }
  }
  return {false, "no " +
                     (trust.authservId.empty() ? std::string("trusted") : trust.authservId + "'s") +
                     " dmarc=pass or dkim=pass for " + domain + " and no trusted sending host"};
}

}  // namespace kvt::gateway

#include "gateway/listen_address.h"

#include <arpa/inet.h>

#include <charconv>
#include <string>

namespace kvt::gate {
namespace {

bool ValidPort(std::string_view text) {
  int port = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The whole text must parse, so "80x" and "" fail, while "080" passes as 80.
  return status == std::errc() && end == text.data() + text.size() && port >= 1 && port <= 65535;
}

}  // namespace

bool ValidMilterSocket(std::string_view spec) {
  for (const std::string_view scheme : {"unix:", "local:"}) {
    // A bare scheme with no path after it fails.
    if (spec.starts_with(scheme)) return spec.size() > scheme.size();
  }
  for (const std::string_view scheme : {"inet:", "inet6:"}) {
    if (!spec.starts_with(scheme)) continue;
    const std::string_view rest = spec.substr(scheme.size());
    const std::size_t at = rest.find('@');
    // Without "@HOST" libmilter listens on every address.
    return ValidPort(rest.substr(0, at)) && (at == std::string_view::npos || at + 1 < rest.size());
  }
  return false;
}

bool ValidLoopbackAddress(std::string_view address) {
  const std::size_t colon = address.rfind(':');
  // The last colon splits host from port, so "[::1]:9100" gives the host "[::1]".
  if (colon == std::string_view::npos || !ValidPort(address.substr(colon + 1))) return false;
  const std::string_view host = address.substr(0, colon);
  if (host == "[::1]") return true;
  in_addr parsed{};
  return inet_pton(AF_INET, std::string(host).c_str(), &parsed) == 1 &&
         (ntohl(parsed.s_addr) >> 24) == 127;
}

}  // namespace kvt::gate

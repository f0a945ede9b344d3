/*
 * Checks the reinjection address the way a client would, without sending mail. SplitAddress breaks
 * the address into host and port, Connect resolves it and connects, and the probe then walks the
 * greeting, EHLO, MAIL FROM:<> and RSET, each of which must get a 2xx reply. ReadReply collects
 * bytes into one buffer that all the steps share, and one deadline covers every step.
 */
#include "kvtgate/reinjection_probe.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string_view>

#include "kvtgate/owned_fd.h"

namespace kvt::gate {
namespace {

using Socket = OwnedFd;

// "HOST:PORT" or "[V6]:PORT" into its parts; false when it is neither.
bool SplitAddress(const std::string& address, std::string& host, std::string& port) {
  // The last colon is the split, so "[::1]:25" gives "[::1]" and "25". A missing colon, a colon in
  // first place or a colon in last place is refused.
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) return false;
  host = address.substr(0, colon);
  port = address.substr(colon + 1);
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return true;
}

int Connect(const std::string& host, const std::string& port, std::string& error) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // The zeroed hints leave the family unspecified, so both IPv4 and IPv6 results come back.
  if (const int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); status != 0) {
    error = std::string("cannot resolve: ") + gai_strerror(status);
    return -1;
  }
  int fd = -1;
  // Each result is tried in order until one connects; a socket whose connect fails is closed
  // before the next try.
  for (addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
    fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd >= 0 && connect(fd, at->ai_addr, at->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) error = "cannot connect";
  return fd;
}

// One SMTP reply (its last line holds "CODE " ), or why none came within the time left.
struct Reply {
  int code = 0;
  std::string text;
};

std::optional<Reply> ReadReply(int fd, std::string& pending,
                               std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // A complete reply: lines up to one whose fourth character is a blank.
    std::size_t start = 0;
    // Lines of a multi-line reply, such as "250-PIPELINING", are passed over. With
    // "250-PIPELINING\r\n250 SIZE\r\n" the reply has code 250 and text "250 SIZE": only its last
    // line is kept.
    for (std::size_t end; (end = pending.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
      const std::string_view line(pending.data() + start, end - start);
      if (line.size() >= 3 && (line.size() == 3 || line[3] == ' ')) {
        Reply reply{std::atoi(std::string(line.substr(0, 3)).c_str()), std::string(line)};
        // Only the consumed reply is erased; bytes after it stay in pending for the next step's
        // reply.
        pending.erase(0, end + 2);
        return reply;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The deadline is shared by all steps, so a slow greeting leaves less time for the steps after
    // it.
    if (left.count() <= 0) return std::nullopt;
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char bytes[4096];
    const ssize_t got = read(fd, bytes, sizeof bytes);
    // A read of zero bytes means the server closed the connection, and it is reported like a
    // timeout.
    if (got <= 0) return std::nullopt;
    pending.append(bytes, static_cast<std::size_t>(got));
  }
}

}  // namespace

std::optional<std::string> ProbeReinjection(const ReinjectionTarget& target) {
  const std::string where = "reinjection to " + target.address + ": ";
  std::string host;
  std::string port;
  if (!SplitAddress(target.address, host, port)) return where + "not HOST:PORT";
  std::string error;
  const Socket connection(Connect(host, port, error));
  if (connection.fd() < 0) return where + error;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(target.timeoutSeconds);
  std::string pending;
  // Each step and the reply class it needs; QUIT's answer is not waited for.
  const struct {
    const char* command;
    const char* step;
  } steps[] = {{nullptr, "greeting"},
               {"EHLO kvtgate-check\r\n", "EHLO"},
               {"MAIL FROM:<>\r\n", "MAIL FROM:<>"},
               {"RSET\r\n", "RSET"}};
  for (const auto& step : steps) {
    if (step.command != nullptr) {
      const std::string_view command(step.command);
      if (send(connection.fd(), command.data(), command.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(command.size())) {
        return where + step.step + ": the connection closed";
      }
    }
    const auto reply = ReadReply(connection.fd(), pending, deadline);
    if (!reply) return where + step.step + ": no answer";
    // Any code outside 2xx fails the probe with the server's own line, 3xx included.
    if (reply->code < 200 || reply->code > 299) return where + step.step + ": " + reply->text;
  }
  (void)send(connection.fd(), "QUIT\r\n", 6, MSG_NOSIGNAL);
  return std::nullopt;
}

}  // namespace kvt::gate

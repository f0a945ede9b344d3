// kvtfilter-deliver: the command Postfix's pipe(8) runs for each message the content filter
// selects. It hands the message and its envelope to the resident kvtfilter daemon over its Unix
// socket and waits for its answer, so that no process loads the address book per message.
// Exit 0 once the daemon has delivered the message; 75 (EX_TEMPFAIL: Postfix keeps the message
// queued and tries again) on anything else, a usage error included.
//
// Usage: kvtfilter-deliver --socket=PATH [--sender=ADDR] [--client-address=IP]
//          [--sasl-login=USER] [--queue-id=ID] [--timeout=SECONDS] -- RECIPIENT...

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "kvtfilter/filter_request.h"
#include "kvtgate/owned_fd.h"

namespace {

constexpr int kDelivered = 0;
constexpr int kTryAgainLater = 75;

int TryAgainLater(const std::string& why) {
  // pipe(8) puts what the command writes into the delivery status and the log.
  std::printf("kvtfilter-deliver: %s\n", why.c_str());
  return kTryAgainLater;
}

bool ReadAll(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The answer line, or an empty string when none came within the deadline.
std::string ReadAnswerLine(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  char buffer[1024];
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd wait{fd, POLLIN, 0};
    const int ready = poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    line.append(buffer, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n') + 1);
}

}  // namespace

int main(int argc, char** argv) {
  kvt::filter::FilterRequest request;
  std::string socketPath;
  int timeoutSeconds = 300;
  bool recipients = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (recipients) {
      if (!arg.empty()) request.recipients.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      recipients = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const std::string value(equals == std::string_view::npos ? "" : arg.substr(equals + 1));
    if (equals == std::string_view::npos) return TryAgainLater("usage: no value: " + std::string(arg));
    if (name == "--socket") socketPath = value;
    else if (name == "--sender") request.sender = value;
    else if (name == "--client-address") request.clientAddress = value;
    else if (name == "--sasl-login") request.saslLogin = value;
    else if (name == "--queue-id") request.queueId = value;
    else if (name == "--timeout") timeoutSeconds = std::atoi(value.c_str());
    else return TryAgainLater("usage: unknown option " + std::string(name));
  }
  if (socketPath.empty() || request.recipients.empty() || timeoutSeconds <= 0) {
    return TryAgainLater("usage: --socket=PATH ... -- RECIPIENT... are required");
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);

  if (!ReadAll(STDIN_FILENO, request.message)) {
    return TryAgainLater(std::string("cannot read the message: ") + std::strerror(errno));
  }
  std::string head;
  if (!kvt::filter::WriteRequestHead(request, head)) {
    return TryAgainLater("an envelope value holds a line end");
  }

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) return TryAgainLater("socket path too long");
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  const kvt::gate::OwnedFd daemon(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (daemon.fd() < 0 ||
      connect(daemon.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return TryAgainLater("cannot reach kvtfilter at " + socketPath + ": " + std::strerror(errno));
  }
  if (!WriteAll(daemon.fd(), head) || !WriteAll(daemon.fd(), request.message)) {
    return TryAgainLater(std::string("kvtfilter stopped reading: ") + std::strerror(errno));
  }
  shutdown(daemon.fd(), SHUT_WR);
  const std::string line = ReadAnswerLine(daemon.fd(), deadline);
  if (line.empty()) return TryAgainLater("no answer from kvtfilter in time");
  const kvt::filter::FilterAnswer answer = kvt::filter::ReadAnswer(line);
  if (!answer.delivered) return TryAgainLater(answer.detail);
  std::printf("%s\n", answer.detail.c_str());
  return kDelivered;
}

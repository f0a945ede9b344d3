/*
 * Serves pipe-client connections on a Unix socket with a fixed pool of threads.
 * ListeningSocket::Open binds and listens at the path, and Workers::Take queues each accepted
 * connection under mutex_ and counts it in inHand_. Each thread in Run pops one connection, reads
 * its head and message with ReadRequest, hands the request to the handler, sends one answer line,
 * closes the connection and only then lowers inHand_. Drain and the destructor wait on the same
 * condition variable as the threads.
 */
#include "kvtfilter/filter_listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace kvt::filter {
namespace {

// MSG_NOSIGNAL makes a send to a client that hung up return an error instead of raising SIGPIPE; a
// partial send resumes with the rest.
bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads the head (through its blank line) and the message it announces; false with error.
bool ReadRequest(int fd, FilterRequest& request, std::string& error) {
  std::string buffer;
  char chunk[65536];
  std::size_t headEnd = std::string::npos;
  std::optional<std::size_t> size;
  for (;;) {
    if (!size) {
      headEnd = buffer.find("\n\n");
      if (headEnd != std::string::npos) {
        size = ReadRequestHead(std::string_view(buffer).substr(0, headEnd), request, error);
        if (!size) return false;
        // Erasing through the blank line leaves only message bytes, so buffer.size() is compared
        // straight with the announced size.
        buffer.erase(0, headEnd + 2);
        buffer.reserve(*size);
      } else if (buffer.size() > kMaxHeadBytes) {
        error = "the request's head is too long";
        return false;
      }
    }
    // Tested before recv, so a message already in the buffer, or one of size zero, needs no read
    // that would wait for more bytes.
    if (size && buffer.size() >= *size) break;
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::string("reading the request: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) {
      error = "the client closed before the whole message came";
      return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  // The last chunk can carry bytes past the announced size; they fail the request instead of being
  // dropped.
  if (buffer.size() != *size) {
    error = "more bytes than the size announced";
    return false;
  }
  request.message = std::move(buffer);
  return true;
}

}  // namespace

std::optional<ListeningSocket> ListeningSocket::Open(const std::string& path, std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    error = "socket path empty or too long: " + path;
    return std::nullopt;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return std::nullopt;
  }
  ListeningSocket listening(fd);
  // Only a socket is replaced: a stale one from a killed daemon, never another file.
  struct stat existing{};
  // lstat does not follow a symlink, so a link at path is never unlinked, even one pointing at a
  // socket.
  if (lstat(path.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode)) unlink(path.c_str());
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, SOMAXCONN) != 0) {
    error = "cannot listen on " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  return listening;
}

ListeningSocket::~ListeningSocket() {
  if (fd_ >= 0) close(fd_);
}

Workers::Workers(int count, int readTimeoutSeconds, Handler handler)
    : readTimeoutSeconds_(readTimeoutSeconds), handler_(std::move(handler)) {
  for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Run(); });
}

Workers::~Workers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void Workers::Take(int connection) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(connection);
    ++inHand_;
  }
  // notify_all, because Drain waits on the same condition: a single wake could go to Drain and
  // leave every worker asleep.
  changed_.notify_all();
}

int Workers::Drain(int timeoutSeconds) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(timeoutSeconds), [this] { return inHand_ == 0; });
  return inHand_;
}

void Workers::Run() {
  for (;;) {
    int connection = -1;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      // Empty here only once stopping_ is set, so queued connections are served before a thread
      // returns.
      if (waiting_.empty()) return;
      connection = waiting_.front();
      waiting_.pop_front();
    }
    ServeConnection(connection);
    // Closed before inHand_ drops, so when Drain sees zero every answered connection is also
    // closed.
    close(connection);
    {
      std::lock_guard lock(mutex_);
      --inHand_;
    }
    changed_.notify_all();
  }
}

void Workers::ServeConnection(int connection) {
  timeval timeout{readTimeoutSeconds_, 0};
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  FilterRequest request;
  std::string error;
  const FilterAnswer answer =
      ReadRequest(connection, request, error) ? handler_(request) : FilterAnswer{false, error};
  SendAll(connection, WriteAnswer(answer));
}

}  // namespace kvt::filter

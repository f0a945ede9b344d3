#pragma once

// The resident filter daemon's socket and workers: a Unix socket that the pipe clients connect
// to, and a fixed set of threads that each read one request, serve it and answer. A fixed set
// keeps each thread's connection to the reinjection server for the messages after.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kvtfilter/filter_request.h"

namespace kvt::filter {

// A listening Unix socket at path (a stale one is replaced), mode 0660 by the caller's umask.
// Closed with the object.
class ListeningSocket {
 public:
  static std::optional<ListeningSocket> Open(const std::string& path, std::string& error);
  ListeningSocket(ListeningSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ListeningSocket& operator=(ListeningSocket&&) = delete;
  ~ListeningSocket();
  int fd() const { return fd_; }

 private:
  explicit ListeningSocket(int fd) : fd_(fd) {}
  int fd_;
};

class Workers {
 public:
  using Handler = std::function<FilterAnswer(const FilterRequest&)>;
  // count threads, each waiting at most readTimeoutSeconds for a client's next bytes.
  Workers(int count, int readTimeoutSeconds, Handler handler);
  ~Workers();  // finishes the connections taken, then joins
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Takes an accepted connection; it is served by the next free thread.
  void Take(int connection);
  // Waits until every connection taken is answered, or timeoutSeconds passed; how many are left.
  int Drain(int timeoutSeconds);

 private:
  void Run();
  void ServeConnection(int connection);

  int readTimeoutSeconds_;
  Handler handler_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<int> waiting_;
  int inHand_ = 0;  // taken and not yet answered
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kvt::filter

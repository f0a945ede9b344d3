#pragma once

// A file descriptor closed when its owner ends: the sockets both fronts open (the reinjection
// probe's TCP connection, kvtfilter-deliver's connection to kvtfilter). Header-only, so that
// kvtfilter-deliver keeps linking nothing but the C library.

#include <unistd.h>

namespace kvt::gate {

class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace kvt::gate

#pragma once

// Directories for the gateway's tests of what it does while a directory is slow or down: one that
// holds every question until the test lets it answer, one that cannot answer at all.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "conversion_context/directory.h"

namespace kvt::gateway::testing {

// Answers as the directory it wraps, once Release is called; until then a Find waits (as for a
// directory server that is slow to answer), and WaitUntilAsked tells the test one is waiting.
class HeldDirectory final : public Directory {
 public:
  explicit HeldDirectory(std::shared_ptr<const Directory> answering)
      : answering_(std::move(answering)) {}

  std::vector<DirectoryAnswer> Find(std::span<const DirectoryQuery> queries) const override {
    std::unique_lock hold(mutex_);
    ++asked_;
    changed_.notify_all();
    changed_.wait(hold, [this] { return released_; });
    hold.unlock();
    return answering_->Find(queries);
  }

  void WaitUntilAsked() const {
    std::unique_lock hold(mutex_);
    changed_.wait(hold, [this] { return asked_ > 0; });
  }
  void Release() const {
    const std::lock_guard hold(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::shared_ptr<const Directory> answering_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable int asked_ = 0;
  mutable bool released_ = false;
};

// A directory whose server is down: every question is answered kUnavailable.
class DownDirectory final : public Directory {
 public:
  std::vector<DirectoryAnswer> Find(std::span<const DirectoryQuery> queries) const override {
    return std::vector<DirectoryAnswer>(
        queries.size(), {DirectoryAnswer::State::kUnavailable, {}, "connection refused"});
  }
};

}  // namespace kvt::gateway::testing

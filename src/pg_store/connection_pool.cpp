/*
 * Lends a bounded number of PostgreSQL connections to threads. Acquire reuses an idle connection
 * or opens a new one, and a Lease's destructor hands it back through GiveBack. One mutex guards
 * the idle list and the lent count. The condition variable wakes waiting threads when a connection
 * returns or a slot frees.
 */
#include "pg_store/connection_pool.h"

namespace kvt::pg {

// A size of 0 becomes 1, so that Acquire can still lend one connection.
ConnectionPool::ConnectionPool(std::string conninfo, std::size_t size,
                               std::chrono::milliseconds wait)
    : conninfo_(std::move(conninfo)), size_(size == 0 ? 1 : size), wait_(wait) {}

// The moved-from lease keeps its pool pointer but no connection, so its destructor gives nothing
// back.
ConnectionPool::Lease::Lease(Lease&& other) noexcept
    : pool_(other.pool_), connection_(std::move(other.connection_)) {}

ConnectionPool::Lease::~Lease() {
  if (connection_) pool_->GiveBack(std::move(connection_));
}

Result<ConnectionPool::Lease> ConnectionPool::Acquire() {
  std::unique_lock lock(mutex_);
  // On timeout the call fails without touching lent_, so nothing needs undoing.
  if (!returned_.wait_for(lock, wait_, [&] { return !idle_.empty() || lent_ < size_; })) {
    return StoreFailure("no connection free",
                        "all " + std::to_string(size_) + " in use for " +
                            std::to_string(wait_.count()) + " ms");
  }
  // Counted before unlocking, so that concurrent Acquires cannot open more than size connections
  // while this one connects.
  ++lent_;
  if (!idle_.empty()) {
    std::unique_ptr<Connection> connection = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(connection));
  }
  // Connecting takes a round trip or more: other threads take idle connections meanwhile.
  lock.unlock();
  Result<Connection> opened = Connection::Open(conninfo_);
  if (!opened) {
    lock.lock();
    // The failed open gives its slot back, and one waiting thread is woken to try it.
    --lent_;
    returned_.notify_one();
    return opened.failure();
  }
  return Lease(*this, std::make_unique<Connection>(std::move(*opened)));
}

void ConnectionPool::GiveBack(std::unique_ptr<Connection> connection) {
  std::vector<std::unique_ptr<Connection>> dropped;  // closed outside the lock
  {
    std::lock_guard lock(mutex_);
    --lent_;
    if (connection->Broken()) {
      // Swapping empties idle_ in one step, and the broken connection joins the idle ones in
      // dropped.
      dropped.swap(idle_);
      dropped.push_back(std::move(connection));
    } else {
      idle_.push_back(std::move(connection));
    }
  }
  returned_.notify_all();
}

void ConnectionPool::DropIdle() {
  std::vector<std::unique_ptr<Connection>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(idle_);
  }
  returned_.notify_all();
}

}  // namespace kvt::pg

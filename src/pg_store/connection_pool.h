#pragma once

// A daemon's connections to its PostgreSQL server: at most a few, each lent to one thread for
// one operation and then given back for the next. A connection found broken is dropped with the
// idle ones beside it (a server that restarted broke them all), and the next lease connects anew.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kvt_format/result.h"
#include "pg_store/pg_connection.h"

namespace kvt::pg {

class ConnectionPool {
 public:
  // Connects as conninfo says, up to size connections at once; a lease waits up to wait for
  // one to come back when all are lent.
  ConnectionPool(std::string conninfo, std::size_t size,
                 std::chrono::milliseconds wait = std::chrono::seconds(30));

  // One connection, lent until the lease ends.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& operator*() { return *connection_; }
    Connection* operator->() { return connection_.get(); }

   private:
    friend class ConnectionPool;
    Lease(ConnectionPool& pool, std::unique_ptr<Connection> connection)
        : pool_(&pool), connection_(std::move(connection)) {}
    ConnectionPool* pool_;
    std::unique_ptr<Connection> connection_;
  };

  // A connection, idle or new; a Failure when none can be made or none comes back in time.
  Result<Lease> Acquire();
  // Drops the idle connections, so that the next lease connects anew.
  void DropIdle();

  std::size_t Size() const { return size_; }

 private:
  void GiveBack(std::unique_ptr<Connection> connection);

  const std::string conninfo_;
  const std::size_t size_;
  const std::chrono::milliseconds wait_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t lent_ = 0;  // leases out and connections being made
};

}  // namespace kvt::pg

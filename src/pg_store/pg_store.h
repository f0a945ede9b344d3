#pragma once

// The UID pairs and the reinjection record in one PostgreSQL database shared by a fleet of
// gateways, so that a meeting sent through one and updated through another keeps its UID, and a
// message that reaches two at once is converted once.
//
// Each operation is one statement that keeps what is there (an insert that does nothing or
// updates only under a condition, on a unique key), never a read and then a write: two gateways
// racing on one UID or one key see the same winner. Times are the server's, one clock for the
// whole fleet. Safe to share between threads: each operation borrows a connection of the pool.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "conversion_context/pairing_store.h"
#include "pg_store/connection_pool.h"

namespace kvt::pg {

struct StoreSettings {
  std::string uri;           // postgresql://..., as libpq reads it (passfile, sslmode, ...)
  std::string owner;         // this gateway among the fleet: GatewayIdentity(name)
  std::size_t connections = 4;
  int keepPairsDays = 0;     // pairs not used for this long are dropped; 0: kept for ever
  int keepRecordsDays = 30;  // records older than this are dropped; 0: kept for ever
};

// Host name and, when given, the administrator's name for this gateway: "mx1.example.org/a".
std::string GatewayIdentity(std::string_view name);

class PgStore final : public PairingStore, public ReinjectionRecord {
 public:
  // Connects, applies the missing migrations and drops what expired; a Failure when the
  // server cannot be reached or the schema cannot be set up.
  static Result<std::unique_ptr<PgStore>> Open(StoreSettings settings);

  Result<std::optional<std::string>> UidFor(std::string_view uniqueId) override;
  Result<std::optional<std::string>> UniqueIdFor(std::string_view uid) override;
  Result<std::string> Pair(std::string_view uid, std::string_view uniqueId) override;

  Result<Claim> ClaimKey(std::string_view key, std::string_view messageId,
                         std::chrono::seconds lease) override;
  Result<Done> MarkSent(std::string_view key) override;
  Result<Done> Release(std::string_view key) override;
  Result<std::vector<std::string>> TakeUnfinished() override;

  // Drops the pairs and records past their days (as Open does, and once a day after).
  Result<Done> Expire();
  // The schema version the database is at.
  Result<int> Version();
  // What the database holds, for an administrator's check of the settings.
  struct Summary {
    int schemaVersion = 0;
    long long pairs = 0;
    long long records = 0;     // keys claimed or sent, by every gateway
    long long unfinished = 0;  // claims neither sent nor released, by every gateway
  };
  Result<Summary> Summarise();
  const std::string& Owner() const { return settings_.owner; }

 private:
  explicit PgStore(StoreSettings settings);
  // Runs one statement on a lent connection. One that fails on a connection the server broke
  // (it restarted while the connection sat idle) runs once more on a new one when retry says
  // a second run gives the answer the first would have.
  Result<Rows> Run(std::string_view sql, const std::vector<Param>& params, bool retry = true);
  // Runs Expire when it last ran a day ago or more.
  void ExpireDaily();

  StoreSettings settings_;
  std::string run_;  // this start of the gateway, told apart from its earlier ones
  ConnectionPool pool_;
  std::mutex expiredMutex_;
  std::chrono::steady_clock::time_point expiredAt_;
};

}  // namespace kvt::pg

#include "pg_store/pg_store.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <random>

#include "pg_store/schema.h"

namespace kvt::pg {

namespace {

// A random name, for a run of the gateway and for one claim.
std::string RandomName() {
  std::random_device random;
  std::string name;
  for (int i = 0; i < 4; ++i) {
    char chunk[9];
    std::snprintf(chunk, sizeof chunk, "%08x", static_cast<unsigned>(random()));
    name += chunk;
  }
  return name;
}

Param Text(std::string_view value) { return Param::Bytes(value); }
Param Number(long long value) { return Param::Number(value); }

// A UID's pair, noting its use: at most once an hour, so that a busy meeting's lookups do not
// each write a row. The plain SELECT gives the pair when the UPDATE does not touch it.
constexpr std::string_view kUniqueIdForUid =
    "WITH touched AS (UPDATE uid_pairs SET last_used = now()"
    "  WHERE uid_hash = sha256($1) AND last_used < now() - interval '1 hour'"
    "  RETURNING unique_id)"
    " SELECT unique_id FROM touched"
    " UNION ALL SELECT unique_id FROM uid_pairs WHERE uid_hash = sha256($1) LIMIT 1";
constexpr std::string_view kUidForUniqueId =
    "WITH touched AS (UPDATE uid_pairs SET last_used = now()"
    "  WHERE unique_id_hash = sha256($1) AND last_used < now() - interval '1 hour'"
    "  RETURNING uid)"
    " SELECT uid FROM touched"
    " UNION ALL SELECT uid FROM uid_pairs WHERE unique_id_hash = sha256($1) LIMIT 1";

// Attempts at an insert-or-read whose row another gateway dropped in between (it expired).
constexpr int kAttempts = 3;

}  // namespace

std::string GatewayIdentity(std::string_view name) {
  std::array<char, HOST_NAME_MAX + 1> host{};
  if (gethostname(host.data(), host.size() - 1) != 0) host[0] = '\0';
  std::string identity = host.data();
  if (identity.empty()) identity = "localhost";
  if (!name.empty()) identity += "/" + std::string(name);
  return identity;
}

PgStore::PgStore(StoreSettings settings)
    : settings_(std::move(settings)),
      run_(RandomName()),
      pool_(settings_.uri, settings_.connections) {}

Result<std::unique_ptr<PgStore>> PgStore::Open(StoreSettings settings) {
  if (settings.owner.empty()) settings.owner = GatewayIdentity({});
  std::unique_ptr<PgStore> store(new PgStore(std::move(settings)));
  {
    Result<ConnectionPool::Lease> lease = store->pool_.Acquire();
    if (!lease) return lease.failure();
    if (auto migrated = Migrate(**lease); !migrated) return migrated.failure();
  }
  if (auto expired = store->Expire(); !expired) return expired.failure();
  return store;
}

Result<Rows> PgStore::Run(std::string_view sql, const std::vector<Param>& params, bool retry) {
  for (int attempt = 0;; ++attempt) {
    Result<ConnectionPool::Lease> lease = pool_.Acquire();
    if (!lease) return lease.failure();
    Result<Rows> rows = (*lease)->Run(sql, params);
    if (rows || !retry || attempt > 0 || !(*lease)->Broken()) return rows;
    // The lease gives the broken connection back, which drops the idle ones too.
  }
}

void PgStore::ExpireDaily() {
  {
    std::lock_guard lock(expiredMutex_);
    if (std::chrono::steady_clock::now() - expiredAt_ < std::chrono::hours(24)) return;
  }
  (void)Expire();
}

Result<Done> PgStore::Expire() {
  {
    std::lock_guard lock(expiredMutex_);
    expiredAt_ = std::chrono::steady_clock::now();
  }
  if (settings_.keepPairsDays > 0) {
    if (auto dropped = Run("DELETE FROM uid_pairs WHERE last_used < now() - $1::integer * interval '1 day'",
                           {Number(settings_.keepPairsDays)});
        !dropped) {
      return dropped.failure();
    }
  }
  if (settings_.keepRecordsDays > 0) {
    if (auto dropped = Run("DELETE FROM reinjections"
                           " WHERE COALESCE(sent_at, claimed_at) < now() - $1::integer * interval '1 day'",
                           {Number(settings_.keepRecordsDays)});
        !dropped) {
      return dropped.failure();
    }
  }
  return Done{};
}

Result<int> PgStore::Version() {
  Result<ConnectionPool::Lease> lease = pool_.Acquire();
  if (!lease) return lease.failure();
  return DatabaseVersion(**lease);
}

Result<PgStore::Summary> PgStore::Summarise() {
  Summary summary;
  Result<int> version = Version();
  if (!version) return version.failure();
  summary.schemaVersion = *version;
  Result<Rows> counts = Run(
      "SELECT (SELECT count(*) FROM uid_pairs)::text, (SELECT count(*) FROM reinjections)::text,"
      " (SELECT count(*) FROM reinjections WHERE sent_at IS NULL)::text",
      {});
  if (!counts) return counts.failure();
  summary.pairs = std::stoll(counts->Value(0, 0).value_or("0"));
  summary.records = std::stoll(counts->Value(0, 1).value_or("0"));
  summary.unfinished = std::stoll(counts->Value(0, 2).value_or("0"));
  return summary;
}

Result<std::optional<std::string>> PgStore::UidFor(std::string_view uniqueId) {
  Result<Rows> rows = Run(kUidForUniqueId, {Text(uniqueId)});
  if (!rows) return rows.failure();
  if (rows->Count() == 0) return std::optional<std::string>();
  return rows->Value(0, 0);
}

Result<std::optional<std::string>> PgStore::UniqueIdFor(std::string_view uid) {
  Result<Rows> rows = Run(kUniqueIdForUid, {Text(uid)});
  if (!rows) return rows.failure();
  if (rows->Count() == 0) return std::optional<std::string>();
  return rows->Value(0, 0);
}

Result<std::string> PgStore::Pair(std::string_view uid, std::string_view uniqueId) {
  ExpireDaily();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // An insert that keeps a pair made first: one racing on the same UID waits for the other's
    // commit and then does nothing; the read after it, a statement of its own, sees that pair.
    Result<Rows> inserted =
        Run("INSERT INTO uid_pairs (uid_hash, unique_id_hash, uid, unique_id)"
            " VALUES (sha256($1), sha256($2), $1, $2)"
            " ON CONFLICT (uid_hash) DO NOTHING RETURNING unique_id",
            {Text(uid), Text(uniqueId)});
    if (!inserted) {
      // The one key the insert does not keep quietly is the unique id's.
      Result<std::optional<std::string>> taken = UidFor(uniqueId);
      if (taken && *taken && **taken != uid) {
        return StoreFailure("cannot pair UID " + std::string(uid),
                            "unique id " + std::string(uniqueId) + " is paired with another UID");
      }
      return inserted.failure();
    }
    if (inserted->Count() == 1) return std::string(uniqueId);
    Result<std::optional<std::string>> paired = UniqueIdFor(uid);
    if (!paired) return paired.failure();
    if (*paired) return std::move(**paired);
  }
  return StoreFailure("cannot pair UID " + std::string(uid), "its pair kept disappearing");
}

Result<ReinjectionRecord::Claim> PgStore::ClaimKey(std::string_view key,
                                                   std::string_view messageId,
                                                   std::chrono::seconds lease) {
  ExpireDaily();
  const std::string token = RandomName();
  const long long seconds = std::clamp<long long>(lease.count(), 0, INT_MAX);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Taken over only when nobody sent it and its claim is over: the lease ended, or the claim
    // is this gateway's from before it restarted. The same token is this very claim, run again
    // on a new connection after the first one broke.
    Result<Rows> claimed = Run(
        "INSERT INTO reinjections AS r"
        " (key_hash, key, message_id, owner, run, token, claimed_at, lease_until)"
        " VALUES (sha256($1), $1, $2, $3, $4, $5, now(), now() + $6::integer * interval '1 second')"
        " ON CONFLICT (key_hash) DO UPDATE SET message_id = EXCLUDED.message_id,"
        "  owner = EXCLUDED.owner, run = EXCLUDED.run, token = EXCLUDED.token,"
        "  claimed_at = EXCLUDED.claimed_at, lease_until = EXCLUDED.lease_until, reported = false"
        " WHERE r.sent_at IS NULL AND (r.lease_until <= now()"
        "  OR (r.owner = EXCLUDED.owner AND r.run <> EXCLUDED.run) OR r.token = EXCLUDED.token)"
        " RETURNING r.token",
        {Text(key), Text(messageId), Text(settings_.owner), Text(run_), Text(token),
         Number(seconds)});
    if (!claimed) return claimed.failure();
    if (claimed->Count() == 1) return Claim::kClaimed;
    Result<Rows> holder = Run(
        "SELECT CASE WHEN sent_at IS NULL THEN 'held' ELSE 'sent' END FROM reinjections"
        " WHERE key_hash = sha256($1)",
        {Text(key)});
    if (!holder) return holder.failure();
    if (holder->Count() == 1) {
      return holder->Value(0, 0) == "sent" ? Claim::kSentAlready : Claim::kHeldElsewhere;
    }
    // Released or expired since the insert: claim again.
  }
  return Claim::kHeldElsewhere;
}

Result<Done> PgStore::MarkSent(std::string_view key) {
  // Sent is sent, whoever holds the claim now: a gateway whose lease ran out still sent it.
  Result<Rows> marked = Run(
      "INSERT INTO reinjections AS r"
      " (key_hash, key, message_id, owner, run, token, claimed_at, lease_until, sent_at)"
      " VALUES (sha256($1), $1, ''::bytea, $2, $3, '', now(), now(), now())"
      " ON CONFLICT (key_hash) DO UPDATE SET sent_at = COALESCE(r.sent_at, now())",
      {Text(key), Text(settings_.owner), Text(run_)});
  if (!marked) return marked.failure();
  return Done{};
}

Result<Done> PgStore::Release(std::string_view key) {
  // Only this run's own claim: one another gateway took over after the lease stays.
  Result<Rows> released = Run(
      "DELETE FROM reinjections"
      " WHERE key_hash = sha256($1) AND owner = $2 AND run = $3 AND sent_at IS NULL",
      {Text(key), Text(settings_.owner), Text(run_)});
  if (!released) return released.failure();
  return Done{};
}

Result<std::vector<std::string>> PgStore::TakeUnfinished() {
  // Not run again on a new connection: a first run that committed has taken them already.
  Result<Rows> taken = Run(
      "UPDATE reinjections SET reported = true"
      " WHERE owner = $1 AND run <> $2 AND sent_at IS NULL AND NOT reported"
      " RETURNING message_id",
      {Text(settings_.owner), Text(run_)}, false);
  if (!taken) return taken.failure();
  std::vector<std::string> messageIds;
  for (int row = 0; row < taken->Count(); ++row) messageIds.push_back(taken->Value(row, 0).value_or(""));
  std::sort(messageIds.begin(), messageIds.end());
  return messageIds;
}

}  // namespace kvt::pg

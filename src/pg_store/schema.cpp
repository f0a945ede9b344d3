#include "pg_store/schema.h"

#include <string>

namespace kvt::pg {

namespace {

// The advisory lock of the migrations: any number, the same in every gateway ("kvt" and 1).
constexpr long long kMigrationLock = 7043444;

// Rows are found by the SHA-256 of their keys, so that a key of any length (a Message-ID and
// many recipients) fits the index.
const std::vector<Migration> kMigrations = {
    {1,
     {
         "CREATE TABLE uid_pairs ("
         " uid_hash bytea PRIMARY KEY,"
         " unique_id_hash bytea NOT NULL UNIQUE,"
         " uid bytea NOT NULL,"
         " unique_id bytea NOT NULL,"
         " last_used timestamptz NOT NULL DEFAULT now())",
         "CREATE INDEX uid_pairs_last_used ON uid_pairs (last_used)",
         // One row per converted delivery: claimed by one gateway (owner) in one of its runs
         // until lease_until, then sent. reported: the unfinished claim was logged at a restart.
         "CREATE TABLE reinjections ("
         " key_hash bytea PRIMARY KEY,"
         " key bytea NOT NULL,"
         " message_id bytea NOT NULL,"
         " owner text NOT NULL,"
         " run text NOT NULL,"
         " token text NOT NULL,"
         " claimed_at timestamptz NOT NULL,"
         " lease_until timestamptz NOT NULL,"
         " sent_at timestamptz,"
         " reported boolean NOT NULL DEFAULT false)",
         "CREATE INDEX reinjections_unfinished ON reinjections (owner) WHERE sent_at IS NULL",
         "CREATE INDEX reinjections_at ON reinjections ((COALESCE(sent_at, claimed_at)))",
     }},
};

}  // namespace

const std::vector<Migration>& Migrations() { return kMigrations; }
int SchemaVersion() { return kMigrations.back().version; }

Result<int> DatabaseVersion(Connection& connection) {
  Result<Rows> rows = connection.Run(
      "SELECT COALESCE(max(version), 0)::text FROM schema_version");
  if (!rows) {
    if (connection.LastState() == "42P01") return 0;  // no table: never set up
    return rows.failure();
  }
  return std::stoi(rows->Value(0, 0).value_or("0"));
}

Result<Done> Migrate(Connection& connection) {
  // One transaction: DDL is transactional in PostgreSQL, so a migration that fails leaves
  // nothing half made, and the lock ends with it.
  if (auto begun = connection.Run("BEGIN"); !begun) return begun.failure();
  auto fail = [&](Failure failure) -> Result<Done> {
    (void)connection.Run("ROLLBACK");
    failure.reason = "cannot set up the schema: " + failure.reason;
    return failure;
  };
  if (auto locked = connection.Run("SELECT pg_advisory_xact_lock($1::bigint)",
                                   {Param::Number(kMigrationLock)});
      !locked) {
    return fail(locked.failure());
  }
  if (auto made = connection.Run("CREATE TABLE IF NOT EXISTS schema_version ("
                                 " version integer PRIMARY KEY,"
                                 " applied_at timestamptz NOT NULL DEFAULT now())");
      !made) {
    return fail(made.failure());
  }
  Result<int> current = DatabaseVersion(connection);
  if (!current) return fail(current.failure());
  if (*current > SchemaVersion()) {
    return fail(StoreFailure("the database is at schema version " + std::to_string(*current) +
                             ", newer than this program's " + std::to_string(SchemaVersion())));
  }
  for (const Migration& migration : kMigrations) {
    if (migration.version <= *current) continue;
    for (std::string_view statement : migration.statements) {
      if (auto done = connection.Run(statement); !done) return fail(done.failure());
    }
    if (auto noted = connection.Run("INSERT INTO schema_version (version) VALUES ($1::integer)",
                                    {Param::Number(migration.version)});
        !noted) {
      return fail(noted.failure());
    }
  }
  if (auto committed = connection.Run("COMMIT"); !committed) return fail(committed.failure());
  return Done{};
}

}  // namespace kvt::pg

/*
 * Keeps pairs of foreign UID and KVT unique id in one SQLite table, with a last-used time in epoch
 * seconds. A store from Open writes: UniqueIdFor opens an immediate write transaction that stays
 * open while no pair is found, until Record, EndRun or destruction ends it; a found pair ends it
 * at once. A store from OpenForReading never writes and may hold no database, in which case every
 * lookup finds nothing. The Result-returning PairingStore calls each run as one transaction.
 * Failed records failures of the store itself in storeFailure_, apart from a pair's refusal.
 */
#include "ical_bridge/uid_store.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "sqlite_store/sqlite_file.h"

namespace kvt::ical {

using sqlite::SqliteFile;
using sqlite::Statement;

namespace {
constexpr std::string_view kLabel = "bridge store";
}  // namespace

SqliteUidStore::SqliteUidStore(std::unique_ptr<SqliteFile> database, bool forPairing)
    : database_(std::move(database)), forPairing_(forPairing) {}
SqliteUidStore::~SqliteUidStore() = default;  // closing rolls back a pairing left open

std::unique_ptr<SqliteUidStore> SqliteUidStore::Open(const std::string& path, std::string& error) {
  auto database = SqliteFile::Open(path, kLabel, SqliteFile::Access::kWrite, error);
  if (!database) return nullptr;
  // This runs before the table is created, so it happens on every open.
  if (!sqlite::PrepareCompaction(*database, error)) return nullptr;
  if (!database->Run("CREATE TABLE IF NOT EXISTS uid_pairs ("
                     " uid TEXT PRIMARY KEY NOT NULL,"
                     " unique_id TEXT UNIQUE NOT NULL,"
                     " used INTEGER)")) {
    error = database->Error("cannot be set up");
    return nullptr;
  }
  // A store made before pairs noted their use gains the column; its pairs keep being read.
  if (!database->Prepare("SELECT used FROM uid_pairs LIMIT 0") &&
      !database->Run("ALTER TABLE uid_pairs ADD COLUMN used INTEGER")) {
    error = database->Error("cannot be set up");
    return nullptr;
  }
  return std::unique_ptr<SqliteUidStore>(new SqliteUidStore(std::move(database), true));
}

std::unique_ptr<SqliteUidStore> SqliteUidStore::OpenForReading(const std::string& path,
                                                               std::string& error) {
  std::error_code ignored;
  // symlink_status treats a dangling link as present. Any other failure of the check also proceeds
  // to the open, which reports its own error.
  if (std::filesystem::symlink_status(path, ignored).type() ==
      std::filesystem::file_type::not_found) {
    return std::unique_ptr<SqliteUidStore>(new SqliteUidStore(nullptr, false));
  }
  auto database = SqliteFile::Open(path, kLabel, SqliteFile::Access::kRead, error);
  if (!database) return nullptr;
  // Reading the schema shows a file that cannot be read or is no database; a database without
  // the table (made but never written) holds no pairs.
  Statement table =
      database->Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'uid_pairs'");
  // A statement that cannot be prepared counts as a failed read.
  const int step = table ? sqlite3_step(table.get()) : SQLITE_ERROR;
  if (step != SQLITE_ROW && step != SQLITE_DONE) {
    error = database->Error("cannot be read");
    return nullptr;
  }
  // The statement is finalized before the database it belongs to may be dropped.
  table.reset();
  // With no table, the database is let go and the store behaves as an empty one.
  if (step == SQLITE_DONE) database.reset();
  return std::unique_ptr<SqliteUidStore>(new SqliteUidStore(std::move(database), false));
}

// Always false, so callers can return it directly. The message is kept both in error and for
// StoreFailure.
bool SqliteUidStore::Failed(std::string& error, std::string what) {
  error = database_->Error(what);
  storeFailure_ = error;
  return false;
}

bool SqliteUidStore::Lookup(const char* sql, std::string_view key,
                            std::optional<std::string>& value, std::string& error) {
  // Cleared first, so a failure or a missing row leaves no value. Without a database, the lookup
  // succeeds and finds nothing.
  value.reset();
  if (!database_) return true;
  Statement statement = database_->Prepare(sql);
  if (!statement) return Failed(error, "cannot be read");
  sqlite3_bind_text(statement.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  const int step = sqlite3_step(statement.get());
  if (step == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
    // The byte count keeps any embedded NULs; uniqueness means at most one row matches.
    value = std::string(text != nullptr ? text : "",
                        static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), 0)));
    return true;
  }
  if (step == SQLITE_DONE) return true;
  return Failed(error, "cannot be read");
}

bool SqliteUidStore::Touch(const char* sql, std::string_view key, std::string& error) {
  // Called only after a lookup found a row or a write was checked, so database_ is set. Matching
  // no rows still succeeds.
  Statement statement = database_->Prepare(sql);
  if (!statement) return Failed(error, "cannot be written");
  sqlite3_bind_text(statement.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(statement.get()) != SQLITE_DONE) return Failed(error, "cannot be written");
  return true;
}

bool SqliteUidStore::Expire(int keepDays, std::string& error) {
  // A read-only or absent store, or a keepDays of 0 or less, does nothing and succeeds.
  if (!forPairing_ || !database_ || keepDays <= 0) return true;
  // NULL used values are stamped to now first, so pairs from before the column get a full keep
  // period. Example: keepDays 30 drops pairs last used more than 2592000 seconds ago; int64 keeps
  // large keepDays from overflowing.
  const std::string expire =
      "UPDATE uid_pairs SET used = strftime('%s','now') WHERE used IS NULL;"
      "DELETE FROM uid_pairs WHERE used < strftime('%s','now') - " +
      std::to_string(int64_t{keepDays} * 86400) + ";";
  if (!database_->Run(expire.c_str())) return Failed(error, "cannot be written");
  if (!sqlite::Compact(*database_, error)) {
    // Compact does not go through Failed, so its error is noted here.
    storeFailure_ = error;
    return false;
  }
  return true;
}

bool SqliteUidStore::BeginPairing(std::string& error) {
  // Re-entry while a pairing is open reuses the same transaction.
  if (pairing_) return true;
  // BEGIN IMMEDIATE takes the write lock first (waiting for another run's pairing to end), so
  // that what the lookup finds still holds when the pair is recorded.
  if (!database_->Run("BEGIN IMMEDIATE")) return Failed(error, "cannot be written");
  pairing_ = true;
  return true;
}

bool SqliteUidStore::EndPairing(bool keep, std::string& error) {
  // With no pairing open there is nothing to end, and keep is the result; a read-only store's
  // UniqueIdFor relies on this.
  if (!pairing_) return keep;
  // Cleared before COMMIT, so a failed commit still ends the pairing state.
  pairing_ = false;
  if (keep && database_->Run("COMMIT")) return true;
  // A failed COMMIT is a store failure and is rolled back; a rollback on request leaves error
  // untouched.
  if (keep) Failed(error, "cannot be written");
  database_->Run("ROLLBACK");
  return false;
}

void SqliteUidStore::EndRun() {
  std::string ignored;
  EndPairing(false, ignored);
}

bool SqliteUidStore::UidFor(std::string_view uniqueId, std::optional<std::string>& uid,
                            std::string& error) {
  if (!Lookup("SELECT uid FROM uid_pairs WHERE unique_id = ?1", uniqueId, uid, error)) return false;
  // No transaction here. A found pair's use is noted only by a store opened for pairing.
  return !uid || !forPairing_ ||
         Touch("UPDATE uid_pairs SET used = strftime('%s','now') WHERE unique_id = ?1", uniqueId,
               error);
}

bool SqliteUidStore::UniqueIdFor(std::string_view uid, std::optional<std::string>& uniqueId,
                                 std::string& error) {
  // A read-only store skips the transaction and its EndPairing calls simply return.
  if (forPairing_ && !BeginPairing(error)) return false;
  if (!Lookup("SELECT unique_id FROM uid_pairs WHERE uid = ?1", uid, uniqueId, error)) {
    std::string ignored;
    EndPairing(false, ignored);
    return false;
  }
  // Paired already: nothing will be recorded, and other runs need not wait.
  if (uniqueId) {
    if (forPairing_ && !Touch("UPDATE uid_pairs SET used = strftime('%s','now') WHERE uid = ?1",
                              uid, error)) {
      std::string ignored;
      EndPairing(false, ignored);
      return false;
    }
    return EndPairing(true, error);
  }
  // No pair found: a pairing store keeps its write lock open for the Record that should follow.
  return true;
}

namespace {

// ?1 the UID, ?2 the unique id.
void BindPair(sqlite3_stmt* statement, std::string_view uid, std::string_view uniqueId) {
  sqlite3_bind_text(statement, 1, uid.data(), static_cast<int>(uid.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(statement, 2, uniqueId.data(), static_cast<int>(uniqueId.size()),
                    SQLITE_TRANSIENT);
}

}  // namespace

bool SqliteUidStore::Record(std::string_view uid, std::string_view uniqueId, std::string& error) {
  // This refusal is not noted as a store failure.
  if (!forPairing_ || !database_) {
    error = std::string(kLabel) + " " + (database_ ? database_->Path() : std::string()) +
            ": opened for reading only";
    return false;
  }
  // Joins the transaction left open by UniqueIdFor, or opens a new one.
  if (!BeginPairing(error)) return false;
  Statement statement =
      database_->Prepare("INSERT INTO uid_pairs (uid, unique_id, used)"
                         " VALUES (?1, ?2, strftime('%s','now'))");
  bool stored = false;
  if (statement) {
    BindPair(statement.get(), uid, uniqueId);
    stored = sqlite3_step(statement.get()) == SQLITE_DONE;
  }
  // A side taken is the pair's refusal; anything else, the store's.
  if (!stored && statement &&
      (sqlite3_errcode(database_->Handle()) & 0xff) == SQLITE_CONSTRAINT) {
    error = database_->Error("cannot be written");
  } else if (!stored) {
    Failed(error, "cannot be written");
  }
  // Finalized before the transaction is committed or rolled back.
  statement.reset();
  // Commits only a stored pair; anything else is rolled back.
  return EndPairing(stored, error);
}

namespace {

Failure StoreFailed(std::string error) {
  Failure failure;
  failure.step = "pairing store";
  failure.reason = std::move(error);
  return failure;
}

}  // namespace

Result<std::optional<std::string>> SqliteUidStore::UidFor(std::string_view uniqueId) {
  std::optional<std::string> uid;
  std::string error;
  if (!UidFor(uniqueId, uid, error)) return StoreFailed(std::move(error));
  // Same as the three-argument form, including the use note for a pairing store.
  return uid;
}

Result<std::optional<std::string>> SqliteUidStore::UniqueIdFor(std::string_view uid) {
  // A lookup alone: no pairing is left open for a Record to end.
  std::optional<std::string> uniqueId;
  std::string error;
  if (!Lookup("SELECT unique_id FROM uid_pairs WHERE uid = ?1", uid, uniqueId, error)) {
    return StoreFailed(std::move(error));
  }
  return uniqueId;
}

Result<std::string> SqliteUidStore::Pair(std::string_view uid, std::string_view uniqueId) {
  std::string error;
  // This refusal is reported but not noted in storeFailure_.
  if (!RecordsPairs()) {
    return StoreFailed(std::string(kLabel) + " " + (database_ ? database_->Path() : std::string()) +
                       ": opened for reading only");
  }
  if (!BeginPairing(error)) return StoreFailed(std::move(error));
  bool inserted = false;
  {
    Statement statement =
        database_->Prepare("INSERT INTO uid_pairs (uid, unique_id, used)"
                           " VALUES (?1, ?2, strftime('%s','now')) ON CONFLICT (uid) DO NOTHING");
    if (statement) {
      BindPair(statement.get(), uid, uniqueId);
      inserted = sqlite3_step(statement.get()) == SQLITE_DONE;
    }
    // The unique id paired with another UID already is the pair's refusal, not the store's.
    if (!inserted) error = database_->Error("cannot be written");
  }
  std::optional<std::string> paired;
  // Any failed step rolls the whole pair back.
  if (!inserted ||
      !Lookup("SELECT unique_id FROM uid_pairs WHERE uid = ?1", uid, paired, error) || !paired ||
      !Touch("UPDATE uid_pairs SET used = strftime('%s','now') WHERE uid = ?1", uid, error)) {
    std::string ignored;
    EndPairing(false, ignored);
    // Error is empty only when the lookup succeeded but found no row.
    return StoreFailed(error.empty() ? std::string(kLabel) + ": the pair cannot be read back"
                                     : std::move(error));
  }
  if (!EndPairing(true, error)) return StoreFailed(std::move(error));
  // The stored unique id, whether just inserted or already there.
  return std::move(*paired);
}

std::optional<std::string> DefaultStorePath() {
  std::filesystem::path base;
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  // Empty or relative values are ignored. Example: HOME=/home/u with no usable XDG_STATE_HOME
  // gives /home/u/.local/state/kvtconv/bridge.sqlite.
  if (state != nullptr && *state == '/') {
    base = state;
  } else if (home != nullptr && *home == '/') {
    base = std::filesystem::path(home) / ".local" / "state";
  } else {
    return std::nullopt;
  }
  return (base / "kvtconv" / "bridge.sqlite").string();
}

}  // namespace kvt::ical

/*
 * Keeps, in an SQLite file, which reinjections were sent and which are being sent now, so a
 * retried message does not send the same mail twice. A sender takes a claim on the key with
 * ClaimKey, sends, then MarkSent writes the key into reinjected and drops the claim; Release drops
 * a claim without marking. ReinjectionKey builds keys from a message's key and its recipients.
 * TakeUnfinished returns this host's claims that never got a mark, and rows older than keepDays
 * are expired at open and about once a day after.
 */
#include "kvtgate/reinjected_store.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>

#include "sqlite_store/sqlite_file.h"

namespace kvt::gate {

using sqlite::SqliteFile;
using sqlite::Statement;

namespace {

// Seconds since the epoch, the unit of the at and lease_until columns.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string HostName() {
  char name[256] = {};
  // One byte short of the zeroed buffer, so the name always ends in a zero; the name is the owner
  // written into this gateway's claims.
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

void Bind(const Statement& statement, int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the call.
  sqlite3_bind_text(statement.get(), index, text.data(), static_cast<int>(text.size()),
                    SQLITE_TRANSIENT);
}

}  // namespace

ReinjectedStore::ReinjectedStore(std::unique_ptr<SqliteFile> database, int keepDays)
    : database_(std::move(database)), keepDays_(keepDays), owner_(HostName()) {}
ReinjectedStore::~ReinjectedStore() = default;

std::unique_ptr<ReinjectedStore> ReinjectedStore::Open(const std::string& path, std::string& error,
                                                       int keepDays) {
  auto database = SqliteFile::Open(path, "gateway store", SqliteFile::Access::kWrite, error);
  if (!database) return nullptr;
  if (!sqlite::PrepareCompaction(*database, error)) return nullptr;
  // Write-ahead log, synced at every commit: a record, once written, outlives a killed process
  // and a power failure alike, so that a retried message finds it. The sync costs a message
  // about one fsync of the log, beside the mail server's own for the message.
  if (!database->Run("PRAGMA journal_mode=WAL;"
                     "PRAGMA synchronous=FULL;"
                     "CREATE TABLE IF NOT EXISTS reinjected ("
                     " key TEXT PRIMARY KEY NOT NULL,"
                     " at INTEGER NOT NULL);"
                     "CREATE INDEX IF NOT EXISTS reinjected_at ON reinjected (at);"
                     "CREATE TABLE IF NOT EXISTS claims ("
                     " key TEXT PRIMARY KEY NOT NULL,"
                     " message_id TEXT NOT NULL,"
                     " owner TEXT NOT NULL,"
                     " lease_until INTEGER NOT NULL,"
                     " at INTEGER NOT NULL);")) {
    error = database->Error("cannot be set up");
    return nullptr;
  }
  std::unique_ptr<ReinjectedStore> store(new ReinjectedStore(std::move(database), keepDays));
  // A store that cannot expire its old rows is not returned.
  if (!store->Expire(error)) return nullptr;
  return store;
}

bool ReinjectedStore::Expire(std::string& error) {
  const int64_t now = Now();
  // The time is noted even when nothing expires, so Record waits a day before trying again.
  expiredAt_ = now;
  // keepDays of 0 or less keeps every row.
  if (keepDays_ <= 0) return true;
  // Example: keepDays 30 drops rows more than 2592000 seconds old.
  const std::string before = std::to_string(now - int64_t{keepDays_} * 86400);
  const std::string expire = "DELETE FROM reinjected WHERE at < " + before +
                             "; DELETE FROM claims WHERE at < " + before + ";";
  if (!database_->Run(expire.c_str())) {
    error = database_->Error("cannot be written");
    return false;
  }
  return sqlite::Compact(*database_, error);
}

std::optional<std::string> ReinjectedStore::Check(const std::string& path) {
  std::error_code ignored;
  // No file yet: nothing to report, as for a sound store.
  if (!std::filesystem::exists(path, ignored)) return std::nullopt;
  std::string error;
  auto database = SqliteFile::Open(path, "gateway store", SqliteFile::Access::kRead, error);
  if (!database) return error;
  Statement check = database->Prepare("PRAGMA quick_check");
  if (!check) return database->Error("cannot be read");
  const int step = sqlite3_step(check.get());
  if (step != SQLITE_ROW) return database->Error("cannot be read");
  const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
  // quick_check answers one "ok" row when it finds nothing; anything else is its first finding.
  if (verdict == nullptr || std::string_view(verdict) != "ok") {
    return "gateway store " + path + ": is damaged: " + (verdict ? verdict : "(no verdict)");
  }
  return std::nullopt;
}

std::optional<bool> ReinjectedStore::Contains(std::string_view key, std::string& error) {
  Statement statement = database_->Prepare("SELECT 1 FROM reinjected WHERE key = ?1");
  if (!statement) {
    error = database_->Error("cannot be read");
    return std::nullopt;
  }
  sqlite3_bind_text(statement.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  const int step = sqlite3_step(statement.get());
  // A row means the key is marked, done without one means it is not, and any other step gives
  // nullopt with error.
  if (step == SQLITE_ROW) return true;
  if (step == SQLITE_DONE) return false;
  error = database_->Error("cannot be read");
  return std::nullopt;
}

bool ReinjectedStore::Record(std::string_view key, std::string& error) {
  // A gateway runs for months: what expired since the start goes once a day.
  if (Now() - expiredAt_ > 86400) {
    std::string ignored;
    Expire(ignored);
  }
  Statement statement = database_->Prepare(
      "INSERT OR REPLACE INTO reinjected (key, at) VALUES (?1, strftime('%s','now'))");
  if (!statement) {
    error = database_->Error("cannot be written");
    return false;
  }
  sqlite3_bind_text(statement.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(statement.get()) != SQLITE_DONE) {
    error = database_->Error("cannot be written");
    return false;
  }
  return true;
}

Failure ReinjectedStore::Failed(std::string_view what) const {
  Failure failure;
  failure.step = "ReinjectionRecord";
  failure.reason = database_->Error(what);
  return failure;
}

Result<ReinjectionRecord::Claim> ReinjectedStore::ClaimKey(std::string_view key,
                                                          std::string_view messageId,
                                                          std::chrono::seconds lease) {
  // The claim first, in one statement that takes over only a claim whose lease ended; then the
  // mark of a message sent. A gateway marks before it drops its claim, so that one of the two
  // is always there to be found.
  Statement claim = database_->Prepare(
      "INSERT INTO claims (key, message_id, owner, lease_until, at)"
      " VALUES (?1, ?2, ?3, strftime('%s','now') + ?4, strftime('%s','now'))"
      " ON CONFLICT (key) DO UPDATE SET message_id = excluded.message_id,"
      " owner = excluded.owner, lease_until = excluded.lease_until, at = excluded.at"
      " WHERE claims.lease_until < strftime('%s','now') RETURNING key");
  // The statement inserts a new key, or overwrites an existing claim only once its lease_until has
  // passed; either way RETURNING gives a row. A claim still under lease changes nothing and gives
  // no row.
  if (!claim) return Failed("cannot be written");
  Bind(claim, 1, key);
  Bind(claim, 2, messageId);
  Bind(claim, 3, owner_);
  // The lease is added to now: a 300 s lease taken at 1000 runs until 1300.
  sqlite3_bind_int64(claim.get(), 4, lease.count());
  // A row comes back when this gateway holds the claim (threads share the connection, so its
  // count of changes could be another thread's).
  const int first = sqlite3_step(claim.get());
  if (first != SQLITE_ROW && first != SQLITE_DONE) return Failed("cannot be written");
  // After the one row, a second step must end the statement with done.
  if (first == SQLITE_ROW && sqlite3_step(claim.get()) != SQLITE_DONE) {
    return Failed("cannot be written");
  }
  claim.reset();
  // No row: another claim's lease is still running.
  if (first == SQLITE_DONE) return Claim::kHeldElsewhere;
  std::string error;
  const auto sent = Contains(key, error);
  // When the mark cannot be read, the claim just taken is given back, its own failure ignored.
  if (!sent) {
    (void)Release(key);
    return Failed("cannot be read");
  }
  // Already marked: the claim goes at once, and the caller learns the mail was sent before.
  if (*sent) {
    if (auto released = Release(key); !released) return released.failure();
    return Claim::kSentAlready;
  }
  return Claim::kClaimed;
}

Result<Done> ReinjectedStore::MarkSent(std::string_view key) {
  std::string error;
  // Mark first, then drop the claim: a crash between the two leaves both, and TakeUnfinished then
  // leaves that key out of its list.
  if (!Record(key, error)) {
    Failure failure;
    failure.step = "ReinjectionRecord";
    failure.reason = error;
    return failure;
  }
  return Release(key);
}

Result<Done> ReinjectedStore::Release(std::string_view key) {
  Statement release = database_->Prepare("DELETE FROM claims WHERE key = ?1");
  if (!release) return Failed("cannot be written");
  Bind(release, 1, key);
  if (sqlite3_step(release.get()) != SQLITE_DONE) return Failed("cannot be written");
  return Done{};
}

Result<std::vector<std::string>> ReinjectedStore::TakeUnfinished() {
  // A claim beside the mark of its key was finished but for the claim's removal.
  Statement left = database_->Prepare(
      "SELECT message_id FROM claims WHERE owner = ?1"
      " AND key NOT IN (SELECT key FROM reinjected) ORDER BY at, key");
  // Oldest claims first, the key breaking ties.
  if (!left) return Failed("cannot be read");
  Bind(left, 1, owner_);
  std::vector<std::string> messageIds;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(left.get())) == SQLITE_ROW) {
    const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(left.get(), 0));
    messageIds.emplace_back(id != nullptr ? id : "");
  }
  if (step != SQLITE_DONE) return Failed("cannot be read");
  left.reset();
  // Then every claim of this owner goes, marked or not, so each is returned only once.
  Statement take = database_->Prepare("DELETE FROM claims WHERE owner = ?1");
  if (!take) return Failed("cannot be written");
  Bind(take, 1, owner_);
  if (sqlite3_step(take.get()) != SQLITE_DONE) return Failed("cannot be written");
  return messageIds;
}

// Recipients are lowercased and sorted, so the same set gives the same key however written or
// ordered: key K with B@x and a@x gives "K\na@x\nb@x".
std::string ReinjectionKey(std::string_view originalKey, std::vector<std::string> recipients) {
  std::string key(originalKey);
  for (auto& recipient : recipients) {
    std::transform(recipient.begin(), recipient.end(), recipient.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  std::sort(recipients.begin(), recipients.end());
  for (const auto& recipient : recipients) key += "\n" + recipient;
  return key;
}

}  // namespace kvt::gate

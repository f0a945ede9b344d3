#include "kvtgate/reinjected_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>

#include "sqlite_store/sqlite_file.h"

namespace kvt::gate {

using sqlite::SqliteFile;
using sqlite::Statement;

namespace {

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ReinjectedStore::ReinjectedStore(std::unique_ptr<SqliteFile> database, int keepDays)
    : database_(std::move(database)), keepDays_(keepDays) {}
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
                     "CREATE INDEX IF NOT EXISTS reinjected_at ON reinjected (at);")) {
    error = database->Error("cannot be set up");
    return nullptr;
  }
  std::unique_ptr<ReinjectedStore> store(new ReinjectedStore(std::move(database), keepDays));
  if (!store->Expire(error)) return nullptr;
  return store;
}

bool ReinjectedStore::Expire(std::string& error) {
  const int64_t now = Now();
  expiredAt_ = now;
  if (keepDays_ <= 0) return true;
  const std::string expire = "DELETE FROM reinjected WHERE at < " +
                             std::to_string(now - int64_t{keepDays_} * 86400) +
                             ";";
  if (!database_->Run(expire.c_str())) {
    error = database_->Error("cannot be written");
    return false;
  }
  return sqlite::Compact(*database_, error);
}

std::optional<std::string> ReinjectedStore::Check(const std::string& path) {
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) return std::nullopt;
  std::string error;
  auto database = SqliteFile::Open(path, "gateway store", SqliteFile::Access::kRead, error);
  if (!database) return error;
  Statement check = database->Prepare("PRAGMA quick_check");
  if (!check) return database->Error("cannot be read");
  const int step = sqlite3_step(check.get());
  if (step != SQLITE_ROW) return database->Error("cannot be read");
  const auto* verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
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

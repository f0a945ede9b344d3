#include "kvtgate/reinjected_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

#include "sqlite_store/sqlite_file.h"

namespace kvt::gate {

using sqlite::SqliteFile;
using sqlite::Statement;

ReinjectedStore::ReinjectedStore(std::unique_ptr<SqliteFile> database)
    : database_(std::move(database)) {}
ReinjectedStore::~ReinjectedStore() = default;

std::unique_ptr<ReinjectedStore> ReinjectedStore::Open(const std::string& path,
                                                       std::string& error) {
  auto database = SqliteFile::Open(path, "gateway store", SqliteFile::Access::kWrite, error);
  if (!database) return nullptr;
  // Write-ahead log, synced at every commit: a record, once written, outlives a killed process
  // and a power failure alike, so that a retried message finds it. The sync costs a message
  // about one fsync of the log, beside the mail server's own for the message.
  const std::string setUp =
      "PRAGMA journal_mode=WAL;"
      "PRAGMA synchronous=FULL;"
      "CREATE TABLE IF NOT EXISTS reinjected ("
      " key TEXT PRIMARY KEY NOT NULL,"
      " at INTEGER NOT NULL);"
      "DELETE FROM reinjected WHERE at < strftime('%s','now') - " +
      std::to_string(kKeepDays * 86400) + ";";
  if (!database->Run(setUp.c_str())) {
    error = database->Error("cannot be set up");
    return nullptr;
  }
  return std::unique_ptr<ReinjectedStore>(new ReinjectedStore(std::move(database)));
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

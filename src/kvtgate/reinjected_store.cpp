#include "kvtgate/reinjected_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace kvt::gate {
namespace {

// Several milter threads and the bridge share the file: wait for a writer instead of failing.
constexpr int kBusyTimeoutMs = 10000;

struct StatementRelease {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementRelease>;

}  // namespace

struct ReinjectedStore::Database {
  sqlite3* handle = nullptr;
  std::string path;
  ~Database() { sqlite3_close(handle); }
  std::string Error(std::string_view what) const {
    return "gateway store " + path + ": " + std::string(what) + ": " +
           (handle != nullptr ? sqlite3_errmsg(handle) : "no memory");
  }
  Statement Prepare(const char* sql) const {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr);
    return Statement(statement);
  }
};

ReinjectedStore::ReinjectedStore(std::unique_ptr<Database> database)
    : database_(std::move(database)) {}
ReinjectedStore::~ReinjectedStore() = default;

std::unique_ptr<ReinjectedStore> ReinjectedStore::Open(const std::string& path,
                                                       std::string& error) {
  auto database = std::make_unique<Database>();
  database->path = path;
  std::error_code ignored;
  const auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
  if (sqlite3_open_v2(path.c_str(), &database->handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    error = database->Error("cannot be opened");
    return nullptr;
  }
  sqlite3_busy_timeout(database->handle, kBusyTimeoutMs);
  // Write-ahead log, synced at checkpoints: a killed process loses no record, and a message
  // costs no sync of its own. (A power failure may lose the last records: then a retried message
  // is converted twice, never lost.)
  const std::string setUp =
      "PRAGMA journal_mode=WAL;"
      "PRAGMA synchronous=NORMAL;"
      "CREATE TABLE IF NOT EXISTS reinjected ("
      " key TEXT PRIMARY KEY NOT NULL,"
      " at INTEGER NOT NULL);"
      "DELETE FROM reinjected WHERE at < strftime('%s','now') - " +
      std::to_string(kKeepDays * 86400) + ";";
  if (sqlite3_exec(database->handle, setUp.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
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

std::string ReinjectionKey(std::string_view messageId, std::string_view original,
                           std::vector<std::string> recipients) {
  std::string key;
  if (!messageId.empty()) {
    key = "id:" + std::string(messageId);
  } else {
    // FNV-1a over the whole message: stable across runs, which std::hash need not be.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : original) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    key = "digest:" + std::string(text) + ":" + std::to_string(original.size());
  }
  for (auto& recipient : recipients) {
    std::transform(recipient.begin(), recipient.end(), recipient.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  std::sort(recipients.begin(), recipients.end());
  for (const auto& recipient : recipients) key += "\n" + recipient;
  return key;
}

}  // namespace kvt::gate

#include "ical_bridge/uid_store.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>

namespace kvt::ical {
namespace {

constexpr int kBusyTimeoutMs = 5000;

struct StatementRelease {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementRelease>;

}  // namespace

struct SqliteUidStore::Database {
  sqlite3* handle = nullptr;
  std::string path;
  ~Database() { sqlite3_close(handle); }
  std::string Error(std::string_view what) const {
    return "bridge store " + path + ": " + std::string(what) + ": " + sqlite3_errmsg(handle);
  }
  Statement Prepare(const char* sql) const {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr);
    return Statement(statement);
  }
};

SqliteUidStore::SqliteUidStore(std::unique_ptr<Database> database)
    : database_(std::move(database)) {}
SqliteUidStore::~SqliteUidStore() = default;

std::unique_ptr<SqliteUidStore> SqliteUidStore::Open(const std::string& path, std::string& error) {
  auto database = std::make_unique<Database>();
  database->path = path;
  std::error_code ignored;
  const auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
  if (sqlite3_open_v2(path.c_str(), &database->handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    error = database->handle != nullptr ? database->Error("cannot be opened")
                                        : "bridge store " + path + ": cannot be opened";
    return nullptr;
  }
  sqlite3_busy_timeout(database->handle, kBusyTimeoutMs);
  if (sqlite3_exec(database->handle,
                   "CREATE TABLE IF NOT EXISTS uid_pairs ("
                   " uid TEXT PRIMARY KEY NOT NULL,"
                   " unique_id TEXT UNIQUE NOT NULL)",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    error = database->Error("cannot be set up");
    return nullptr;
  }
  return std::unique_ptr<SqliteUidStore>(new SqliteUidStore(std::move(database)));
}

bool SqliteUidStore::Lookup(const char* sql, std::string_view key,
                            std::optional<std::string>& value, std::string& error) {
  value.reset();
  Statement statement = database_->Prepare(sql);
  if (!statement) {
    error = database_->Error("cannot be read");
    return false;
  }
  sqlite3_bind_text(statement.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  const int step = sqlite3_step(statement.get());
  if (step == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
    value = std::string(text != nullptr ? text : "",
                        static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), 0)));
    return true;
  }
  if (step == SQLITE_DONE) return true;
  error = database_->Error("cannot be read");
  return false;
}

bool SqliteUidStore::UidFor(std::string_view uniqueId, std::optional<std::string>& uid,
                            std::string& error) {
  return Lookup("SELECT uid FROM uid_pairs WHERE unique_id = ?1", uniqueId, uid, error);
}

bool SqliteUidStore::UniqueIdFor(std::string_view uid, std::optional<std::string>& uniqueId,
                                 std::string& error) {
  return Lookup("SELECT unique_id FROM uid_pairs WHERE uid = ?1", uid, uniqueId, error);
}

bool SqliteUidStore::Record(std::string_view uid, std::string_view uniqueId, std::string& error) {
  // BEGIN IMMEDIATE takes the write lock first, so two runs cannot both pair the same UID.
  if (sqlite3_exec(database_->handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    error = database_->Error("cannot be written");
    return false;
  }
  Statement statement =
      database_->Prepare("INSERT INTO uid_pairs (uid, unique_id) VALUES (?1, ?2)");
  bool stored = false;
  if (statement) {
    sqlite3_bind_text(statement.get(), 1, uid.data(), static_cast<int>(uid.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_text(statement.get(), 2, uniqueId.data(), static_cast<int>(uniqueId.size()),
                      SQLITE_TRANSIENT);
    stored = sqlite3_step(statement.get()) == SQLITE_DONE;
  }
  if (!stored) error = database_->Error("cannot be written");
  statement.reset();
  if (sqlite3_exec(database_->handle, stored ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) !=
          SQLITE_OK &&
      stored) {
    error = database_->Error("cannot be written");
    sqlite3_exec(database_->handle, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  return stored;
}

std::string DefaultStorePath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::filesystem::path base;
  if (state != nullptr && *state == '/') {
    base = state;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home != nullptr ? home : ".") / ".local" / "state";
  }
  return (base / "kvtconv" / "bridge.sqlite").string();
}

}  // namespace kvt::ical

/*
 * Opens SQLite database files and keeps one connection per file, reusing prepared statements and
 * compacting the file on request. Open first makes any missing folders and the file itself for
 * writing, then opens the connection with full mutexing and a busy timeout. Prepare hands out a
 * cached idle statement for the same SQL text, or prepares a new one. When a Statement is released
 * it returns through StatementRelease to Keep, which resets it and puts it back in idle_ under
 * idleMutex_. PrepareCompaction should run on a new file before any table exists, so that Compact
 * can use incremental vacuum.
 */
#include "sqlite_store/sqlite_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

namespace kvt::sqlite {
namespace {

// Makes the missing folders of path, each for its owner only; folders that exist stay as they
// are. False with the reason.
bool MakeOwnFolders(const std::filesystem::path& folder, std::string& error) {
  // An empty parent, as for a bare file name, leaves nothing to make and ends the recursion.
  if (folder.empty()) return true;
  std::error_code ignored;
  if (std::filesystem::is_directory(folder, ignored)) return true;
  if (!MakeOwnFolders(folder.parent_path(), error)) return false;
  // EEXIST counts as success, so a folder made between the check and mkdir is no failure.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot make folder " + folder.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<SqliteFile> SqliteFile::Open(const std::string& path, std::string_view label,
                                             Access access, std::string& error) {
  std::unique_ptr<SqliteFile> file(new SqliteFile(path, label));
  const std::string cannot = file->label_ + " " + path + ": cannot be opened";
  if (access == Access::kWrite) {
    std::string why;
    if (!MakeOwnFolders(std::filesystem::path(path).parent_path(), why)) {
      error = cannot + ": " + why;
      return nullptr;
    }
    // The file is made here, for its owner only, before SQLite opens it with its wider default;
    // its journal and write-ahead log take the same mode.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = cannot + ": " + std::strerror(errno);
      return nullptr;
    }
    close(fd);
  }
  const int flags = (access == Access::kWrite ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) |
                    SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &file->handle_, flags, nullptr) != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails, and its message is then more
    // precise; the destructor still closes that handle.
    error = file->handle_ != nullptr ? file->Error("cannot be opened") : cannot;
    return nullptr;
  }
  // Waits up to kBusyTimeoutMs for a lock held elsewhere instead of failing at once with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(file->handle_, kBusyTimeoutMs);
  return file;
}

SqliteFile::~SqliteFile() {
  // Idle statements are finalized first, because sqlite3_close refuses to close a connection that
  // still has unfinalized statements.
  for (const auto& [sql, statement] : idle_) sqlite3_finalize(statement);
  sqlite3_close(handle_);
}

std::string SqliteFile::Error(std::string_view what) const {
  return label_ + " " + path_ + ": " + std::string(what) + ": " +
         (handle_ != nullptr ? sqlite3_errmsg(handle_) : "no memory");
}

Statement SqliteFile::Prepare(const char* sql) const {
  {
    const std::lock_guard hold(idleMutex_);
    // The cached statement is removed from idle_, so no two callers can hold the same statement at
    // once.
    if (auto found = idle_.find(std::string_view(sql)); found != idle_.end()) {
      sqlite3_stmt* statement = found->second;
      idle_.erase(found);
      return Statement(statement, StatementRelease{this});
    }
  }
  sqlite3_stmt* statement = nullptr;
  // SQLITE_PREPARE_PERSISTENT tells SQLite that the statement will be kept and reused.
  sqlite3_prepare_v3(handle_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  return Statement(statement, StatementRelease{this});
}

void SqliteFile::Keep(sqlite3_stmt* statement) const {
  // A reset that reports the last step's failure still leaves the statement ready to run.
  sqlite3_reset(statement);
  // Clearing the bindings means the next user's unbound parameters read as NULL rather than the
  // previous user's values.
  sqlite3_clear_bindings(statement);
  const std::lock_guard hold(idleMutex_);
  // The key is the statement's own SQL text, which is the same text Prepare looks it up by.
  idle_.emplace(sqlite3_sql(statement), statement);
}

void StatementRelease::operator()(sqlite3_stmt* statement) const {
  if (file != nullptr) {
    file->Keep(statement);
  } else {
    sqlite3_finalize(statement);
  }
}

bool SqliteFile::Run(const char* sql) const {
  return sqlite3_exec(handle_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

namespace {

constexpr int kIncremental = 2;

// A PRAGMA's one number; none, with error, when it cannot be read.
std::optional<int64_t> PragmaNumber(const SqliteFile& file, const char* sql, std::string& error) {
  Statement statement = file.Prepare(sql);
  if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) {
    error = file.Error("cannot be read");
    return std::nullopt;
  }
  return sqlite3_column_int64(statement.get(), 0);
}

}  // namespace

bool PrepareCompaction(const SqliteFile& file, std::string& error) {
  const auto pages = PragmaNumber(file, "PRAGMA page_count", error);
  if (!pages) return false;
  // The auto_vacuum mode can be changed cheaply only while the file has no pages (page_count 0);
  // later it takes a VACUUM, as in Compact.
  if (*pages == 0 && !file.Run("PRAGMA auto_vacuum=INCREMENTAL")) {
    error = file.Error("cannot be set up");
    return false;
  }
  return true;
}

bool Compact(const SqliteFile& file, std::string& error) {
  const auto mode = PragmaNumber(file, "PRAGMA auto_vacuum", error);
  if (!mode) return false;
  // In incremental mode only the free pages are released; otherwise the mode is switched, and
  // VACUUM rebuilds the file so that the change takes effect.
  if (!file.Run(*mode == kIncremental ? "PRAGMA incremental_vacuum"
                                       : "PRAGMA auto_vacuum=INCREMENTAL; VACUUM")) {
    error = file.Error("cannot be compacted");
    return false;
  }
  return true;
}

}  // namespace kvt::sqlite

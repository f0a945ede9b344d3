#pragma once

// One SQLite file as the project's stores keep them: they say who meets whom and who mailed
// whom, so a file opened for writing is made readable and writable by its owner only, in folders
// (those that have to be made) open to their owner only. Several processes and threads share a
// store: a connection waits for another's write lock up to a busy timeout instead of failing.

#include <sqlite3.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kvt::sqlite {

class SqliteFile;

// A statement prepared by a SqliteFile goes back to it when released, reset and unbound, to
// serve the next Prepare of the same text; one prepared elsewhere (file null) is finalized.
struct StatementRelease {
  const SqliteFile* file = nullptr;
  void operator()(sqlite3_stmt* statement) const;
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementRelease>;

class SqliteFile {
 public:
  // Long enough for many writers on one store to take turns, each holding the lock for one
  // short transaction.
  static constexpr int kBusyTimeoutMs = 10000;

  enum class Access {
    kWrite,  // read and write; the file (0600) and its missing folders (0700) are made
    kRead,   // read only; nothing is made
  };

  // Opens the file at path; label names the store in errors ("bridge store"). None, with
  // error, when it cannot be opened.
  static std::unique_ptr<SqliteFile> Open(const std::string& path, std::string_view label,
                                          Access access, std::string& error);
  ~SqliteFile();
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  sqlite3* Handle() const { return handle_; }
  const std::string& Path() const { return path_; }
  // "LABEL PATH: WHAT: what SQLite said last".
  std::string Error(std::string_view what) const;
  // The statement, none when SQLite refuses it (Error then says why). A store that runs for
  // long prepares each text once: a statement released comes back here for the next call.
  Statement Prepare(const char* sql) const;
  // Runs sql (one or more statements without results); false when one fails.
  bool Run(const char* sql) const;

 private:
  friend struct StatementRelease;
  SqliteFile(std::string path, std::string_view label) : path_(std::move(path)), label_(label) {}
  void Keep(sqlite3_stmt* statement) const;

  sqlite3* handle_ = nullptr;
  std::string path_;
  std::string label_;
  // Statements released, by their text; threads that share the file take one each.
  mutable std::mutex idleMutex_;
  mutable std::multimap<std::string, sqlite3_stmt*, std::less<>> idle_;
};

// A new, empty file is made to give the pages that deleted rows free back to the file system
// (incremental auto-vacuum); one with tables is left for Compact. False with error.
bool PrepareCompaction(const SqliteFile& file, std::string& error);
// Gives the pages that deleted rows freed back: at once in a file made for it, by rebuilding a
// file made without it (VACUUM, in place, once: call it after deleting what is to go, so that
// little is left to copy). False with error.
bool Compact(const SqliteFile& file, std::string& error);

}  // namespace kvt::sqlite

// How the stores open their SQLite files: made for their owner only when opened for writing,
// nothing made when opened for reading, and a refusal that names the store and the file.

#include "sqlite_store/sqlite_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/row_name.h"
#include "support/temporary_directory.h"

namespace kvt::sqlite {
namespace {

using std::filesystem::perms;

class SqliteFileTest : public ::testing::Test {
 protected:
  std::filesystem::path At(const std::string& relative) const {
    return std::filesystem::path(folder_.Path()) / relative;
  }
  perms Mode(const std::string& relative) const {
    return std::filesystem::status(At(relative)).permissions() & perms::all;
  }
  platform::testing::ScopedTemporaryDirectory folder_;
};

TEST_F(SqliteFileTest, OpenedForWritingIsMadeForItsOwnerOnly) {
  std::string error;
  auto file = SqliteFile::Open(At("a/b/store.sqlite").string(), "test store",
                               SqliteFile::Access::kWrite, error);
  ASSERT_TRUE(file) << error;
  ASSERT_TRUE(file->Run("PRAGMA journal_mode=WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1);"))
      << file->Error("cannot be written");
  EXPECT_EQ(Mode("a"), perms::owner_all);
  EXPECT_EQ(Mode("a/b"), perms::owner_all);
  EXPECT_EQ(Mode("a/b/store.sqlite"), perms::owner_read | perms::owner_write);
  // SQLite gives its write-ahead log the mode of the file.
  EXPECT_EQ(Mode("a/b/store.sqlite-wal"), perms::owner_read | perms::owner_write);
}

TEST_F(SqliteFileTest, OpenedForReadingMakesNothing) {
  std::string error;
  EXPECT_FALSE(SqliteFile::Open(At("none/store.sqlite").string(), "test store",
                                SqliteFile::Access::kRead, error));
  EXPECT_FALSE(std::filesystem::exists(At("none")));
  EXPECT_EQ(error.rfind("test store " + At("none/store.sqlite").string() + ": cannot be opened", 0),
            0u)
      << error;
}

// A store that runs for long prepares each statement once: a released statement serves the next
// Prepare of its text, reset and unbound, and two held at once are two.
TEST_F(SqliteFileTest, AReleasedStatementServesTheNextPrepareResetAndUnbound) {
  std::string error;
  auto file = SqliteFile::Open(At("store.sqlite").string(), "test store",
                               SqliteFile::Access::kWrite, error);
  ASSERT_TRUE(file) << error;
  ASSERT_TRUE(file->Run("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2), (3);"));
  const char* const sql = "SELECT count(*), ?1 FROM t";
  sqlite3_stmt* first = nullptr;
  {
    Statement statement = file->Prepare(sql);
    ASSERT_TRUE(statement);
    first = statement.get();
    sqlite3_bind_int(statement.get(), 1, 42);
    ASSERT_EQ(sqlite3_step(statement.get()), SQLITE_ROW);  // left mid-way: a read is open
  }
  // Released reset: a writer on another connection is not held off by a read left open.
  auto other = SqliteFile::Open(At("store.sqlite").string(), "test store",
                                SqliteFile::Access::kWrite, error);
  ASSERT_TRUE(other) << error;
  EXPECT_TRUE(other->Run("INSERT INTO t VALUES (4);")) << other->Error("cannot be written");

  Statement again = file->Prepare(sql);
  ASSERT_TRUE(again);
  EXPECT_EQ(again.get(), first);
  ASSERT_EQ(sqlite3_step(again.get()), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(again.get(), 0), 4);
  EXPECT_EQ(sqlite3_column_type(again.get(), 1), SQLITE_NULL);  // the binding went with it

  Statement second = file->Prepare(sql);
  ASSERT_TRUE(second);
  EXPECT_NE(second.get(), again.get());
}

struct Refusal {
  const char* name;
  const char* path;  // below the test folder, where "file" is a plain file
  const char* says;
};

class SqliteFileRefusal : public SqliteFileTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SqliteFileRefusal, NamesTheStoreTheFileAndWhy) {
  std::ofstream(At("file")) << "not a folder";
  std::filesystem::create_directory(At("folder"));
  std::string error;
  const std::string path = At(GetParam().path).string();
  EXPECT_FALSE(SqliteFile::Open(path, "test store", SqliteFile::Access::kWrite, error));
  EXPECT_EQ(error.rfind("test store " + path + ": ", 0), 0u) << error;
  EXPECT_NE(error.find(GetParam().says), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Paths, SqliteFileRefusal,
                         ::testing::Values(Refusal{"a folder below a file", "file/sub/store.sqlite",
                                                   "cannot make folder"},
                                           Refusal{"a folder where the file should be", "folder",
                                                   "cannot be opened"}),
                         kvt::testing::RowName{});

}  // namespace
}  // namespace kvt::sqlite

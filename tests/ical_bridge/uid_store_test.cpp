// The bridge's SQLite store of UID pairs, on temporary files.

#include "ical_bridge/uid_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <optional>
#include <thread>

namespace kvt::ical {
namespace {

// Each test gets a fresh folder under /tmp, so stores never carry over between tests.
class UidStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array and is read
    // back only after the call.
    char pattern[] = "/tmp/kvt-store-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  // remove_all also clears any parent folders that Open made below the directory.
  void TearDown() override { std::filesystem::remove_all(directory_); }

  // A failed open is recorded as a test failure with its error text, but null is still returned,
  // so callers ASSERT before using the store.
  std::unique_ptr<SqliteUidStore> Open(const std::string& name = "bridge.sqlite") {
    std::string error;
    auto store = SqliteUidStore::Open((directory_ / name).string(), error);
    EXPECT_TRUE(store) << error;
    return store;
  }

  std::filesystem::path directory_;
};

TEST_F(UidStoreTest, PairsSurviveReopeningBothWays) {
  std::string error;
  {
    // The block closes the first store, so the second Open reads only what reached the file.
    auto store = Open("state/kvtconv/bridge.sqlite");  // parent folders are made
    ASSERT_TRUE(store);
    EXPECT_TRUE(
        store->Record("abc@example.com", "Lena|0112202699|0930150000|15122026991000", error));
  }
  auto store = Open("state/kvtconv/bridge.sqlite");
  std::optional<std::string> value;
  // UniqueIdFor maps a UID to its paired id, and UidFor maps the other way.
  EXPECT_TRUE(store->UniqueIdFor("abc@example.com", value, error));
  EXPECT_EQ(value, "Lena|0112202699|0930150000|15122026991000");
  EXPECT_TRUE(store->UidFor("Lena|0112202699|0930150000|15122026991000", value, error));
  EXPECT_EQ(value, "abc@example.com");
  // Not finding a pair is no error: the call succeeds with nullopt.
  EXPECT_TRUE(store->UidFor("unknown", value, error));
  EXPECT_EQ(value, std::nullopt);
}

TEST_F(UidStoreTest, EachSideIsPairedOnce) {
  auto store = Open();
  std::string error;
  ASSERT_TRUE(store->Record("a", "id-1", error));
  // Both the UID and the id must be new. Each refused Record leaves the existing pair a to id-1
  // unchanged, as the last lookup shows.
  EXPECT_FALSE(store->Record("a", "id-2", error));
  EXPECT_FALSE(store->Record("b", "id-1", error));
  // error holds the message of the last refused Record.
  EXPECT_NE(error.find("cannot be written"), std::string::npos) << error;
  std::optional<std::string> value;
  EXPECT_TRUE(store->UniqueIdFor("a", value, error));
  EXPECT_EQ(value, "id-1");
}

TEST_F(UidStoreTest, AStoreThatCannotBeOpenedIsAnError) {
  std::string error;
  std::filesystem::create_directory(directory_ / "folder");
  // A folder at the store's path cannot be opened as a store.
  EXPECT_FALSE(SqliteUidStore::Open((directory_ / "folder").string(), error));
  EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;

  const auto notAStore = directory_ / "text.sqlite";
  { std::ofstream(notAStore) << "this is not a database, just text long enough to be read\n"; }
  // Cleared so the check below sees only this Open's message.
  error.clear();
  EXPECT_FALSE(SqliteUidStore::Open(notAStore.string(), error));
  EXPECT_FALSE(error.empty());
}

TEST_F(UidStoreTest, AReadOnlyStoreCannotBeWritten) {
  // Permission bits do not stop root, so the refused write could not be observed.
  if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  { Open(); }
  // Leaves only read permission, so the owner can no longer write.
  std::filesystem::permissions(directory_ / "bridge.sqlite", std::filesystem::perms::owner_read);
  std::string error;
  auto store = SqliteUidStore::Open((directory_ / "bridge.sqlite").string(), error);
  if (!store) return;  // refused at opening: also an error, not a silent loss
  EXPECT_FALSE(store->Record("a", "id", error));
  EXPECT_FALSE(error.empty());
}

// Two runs writing at once both get their pairs in: the second waits for the first.
TEST_F(UidStoreTest, ConcurrentWritersDoNotLosePairs) {
  // Two stores on the same file stand for two runs, each writing from its own thread.
  auto first = Open();
  auto second = Open();
  std::thread a([&] {
    std::string error;
    for (int i = 0; i < 10; ++i) {
      const std::string n = std::to_string(i);
      // Every Record must succeed: a writer that meets the other's write waits instead of failing.
      EXPECT_TRUE(first->Record("a" + n, "A" + n, error)) << error;
    }
  });
  std::thread b([&] {
    std::string error;
    for (int i = 0; i < 10; ++i) {
      const std::string n = std::to_string(i);
      EXPECT_TRUE(second->Record("b" + n, "B" + n, error)) << error;
    }
  });
  a.join();
  b.join();
  std::optional<std::string> value;
  std::string error;
  // A pair written through the second store is read through the first, since both share the file.
  EXPECT_TRUE(first->UniqueIdFor("b9", value, error));
  EXPECT_EQ(value, "B9");
}

// A run that finds no pair for a UID holds the store until it records one; a second run that
// looks the same UID up meanwhile waits, then finds the first run's pair.
TEST_F(UidStoreTest, ALookupAndItsRecordAreOneTransaction) {
  auto first = Open();
  auto second = Open();
  std::string error;
  std::optional<std::string> value;
  // The miss leaves the first store holding the file, as the comment above says.
  ASSERT_TRUE(first->UniqueIdFor("new@client.example", value, error)) << error;
  ASSERT_EQ(value, std::nullopt);
  std::optional<std::string> seen;
  std::thread waiting([&] {
    std::string waitError;
    // Blocks inside the lookup until the first store records its pair.
    EXPECT_TRUE(second->UniqueIdFor("new@client.example", seen, waitError)) << waitError;
  });
  // Gives the thread time to start waiting before the Record that releases it. The final check
  // would pass without this wait, but the waiting path might then go untested.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(first->Record("new@client.example", "id-of-the-first", error)) << error;
  waiting.join();
  EXPECT_EQ(seen, "id-of-the-first");
}

TEST_F(UidStoreTest, IsCreatedForItsOwnerOnly) {
  { Open("made/kvtconv/bridge.sqlite"); }
  auto mode = [&](const std::filesystem::path& path) {
    // Masking with perms::all keeps only the rwx bits, dropping set-id and sticky bits from the
    // comparison.
    return std::filesystem::status(directory_ / path).permissions() & std::filesystem::perms::all;
  };
  using std::filesystem::perms;
  // Each folder made for the store is owner-only (0700), and the file itself is 0600.
  EXPECT_EQ(mode("made"), perms::owner_all);
  EXPECT_EQ(mode("made/kvtconv"), perms::owner_all);
  EXPECT_EQ(mode("made/kvtconv/bridge.sqlite"), perms::owner_read | perms::owner_write);
}

TEST_F(UidStoreTest, OpenedForReadingAMissingStoreIsEmptyAndStaysMissing) {
  std::string error;
  const auto path = directory_ / "none" / "bridge.sqlite";
  // OpenForReading must succeed for a path whose folder does not exist yet.
  auto store = SqliteUidStore::OpenForReading(path.string(), error);
  ASSERT_TRUE(store) << error;
  std::optional<std::string> value;
  EXPECT_TRUE(store->UidFor("id", value, error));
  EXPECT_EQ(value, std::nullopt);
  EXPECT_TRUE(store->UniqueIdFor("uid", value, error));
  // A read-only store refuses writes, and nothing is created on disk.
  EXPECT_FALSE(store->Record("uid", "id", error));
  EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

TEST_F(UidStoreTest, OpenedForReadingAStoreReadsItsPairs) {
  std::string error;
  { ASSERT_TRUE(Open()->Record("abc@example.com", "id-1", error)) << error; }
  auto store = SqliteUidStore::OpenForReading((directory_ / "bridge.sqlite").string(), error);
  ASSERT_TRUE(store) << error;
  std::optional<std::string> value;
  EXPECT_TRUE(store->UidFor("id-1", value, error));
  EXPECT_EQ(value, "abc@example.com");

  const auto notAStore = directory_ / "text.sqlite";
  { std::ofstream(notAStore) << "this is not a database, just text long enough to be read\n"; }
  // This error wording differs from Open's "cannot be opened".
  EXPECT_FALSE(SqliteUidStore::OpenForReading(notAStore.string(), error));
  EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
}

// The environment as a test sets it, put back afterwards.
class ScopedVariable {
 public:
  // The old value is copied before setenv, since setenv can invalidate the pointer getenv
  // returned. A null value unsets the variable.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* saved = std::getenv(name)) saved_ = saved;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Restores the saved value, or unsets the variable if it was unset before.
  ~ScopedVariable() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Not owned: it points at the caller's string, here always a literal.
  const char* name_;
  std::optional<std::string> saved_;
};

// A null variable means unset, and a nullopt path means no default store.
struct PathCase {
  const char* name;
  const char* xdgStateHome;
  const char* home;
  std::optional<std::string> path;
};

class DefaultStorePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(DefaultStorePathTest, IsAnAbsolutePlaceOrNone) {
  ScopedVariable state("XDG_STATE_HOME", GetParam().xdgStateHome);
  ScopedVariable home("HOME", GetParam().home);
  EXPECT_EQ(DefaultStorePath(), GetParam().path);
}

// A relative XDG_STATE_HOME is ignored in favour of HOME. A relative or empty HOME gives no path
// at all: for example, HOME "home" gives nullopt.
INSTANTIATE_TEST_SUITE_P(
    Environments, DefaultStorePathTest,
    ::testing::Values(
        PathCase{"XdgStateHome", "/var/tmp/state", "/home/k", "/var/tmp/state/kvtconv/bridge.sqlite"},
        PathCase{"Home", nullptr, "/home/k", "/home/k/.local/state/kvtconv/bridge.sqlite"},
        PathCase{"RelativeXdgStateHome", "state", "/home/k",
                 "/home/k/.local/state/kvtconv/bridge.sqlite"},
        PathCase{"Neither", nullptr, nullptr, std::nullopt},
        PathCase{"RelativeHome", nullptr, "home", std::nullopt},
        PathCase{"EmptyHome", "", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A store made before pairs noted their use: its pairs are read as they were, and they expire
// only when unused for the days kept after the first expiry.
TEST_F(UidStoreTest, AnOlderStoreKeepsItsPairsAndTheyExpireWhenUnused) {
  const std::string path = (directory_ / "bridge.sqlite").string();
  {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &handle), SQLITE_OK);
    // This table has no used column. The UPDATE of used below works only because Open brings the
    // table up to date.
    ASSERT_EQ(sqlite3_exec(handle,
                           "CREATE TABLE uid_pairs (uid TEXT PRIMARY KEY NOT NULL,"
                           " unique_id TEXT UNIQUE NOT NULL);"
                           "INSERT INTO uid_pairs VALUES ('old@example.com', 'old-id');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(handle);
  }
  auto store = Open();
  ASSERT_TRUE(store);
  std::string error;
  // An expiry run straight after opening keeps the old pair.
  ASSERT_TRUE(store->Expire(30, error)) << error;
  std::optional<std::string> found;
  ASSERT_TRUE(store->UniqueIdFor("old@example.com", found, error)) << error;
  EXPECT_EQ(found, "old-id");
  ASSERT_TRUE(store->Record("new@example.com", "new-id", error)) << error;
  store.reset();
  // Forty days pass for the old pair only.
  {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &handle), SQLITE_OK);
    // used counts seconds: 40 times 86400 puts the old pair 40 days back, past the 30 kept days.
    ASSERT_EQ(sqlite3_exec(handle,
                           "UPDATE uid_pairs SET used = used - 40 * 86400"
                           " WHERE uid = 'old@example.com'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(handle);
  }
  store = Open();
  ASSERT_TRUE(store->Expire(30, error)) << error;
  ASSERT_TRUE(store->UniqueIdFor("old@example.com", found, error)) << error;
  EXPECT_FALSE(found);
  // The miss above leaves the store held, as the transaction test shows. The run is ended before
  // the next lookup.
  store->EndRun();
  // The new pair was left untouched, so it stays within the 30 days.
  ASSERT_TRUE(store->UniqueIdFor("new@example.com", found, error)) << error;
  EXPECT_EQ(found, "new-id");
}

}  // namespace
}  // namespace kvt::ical

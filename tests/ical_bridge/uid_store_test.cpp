// The bridge's SQLite store of UID pairs, on temporary files.

#include "ical_bridge/uid_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace kvt::ical {
namespace {

class UidStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvt-store-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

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
    auto store = Open("state/kvtconv/bridge.sqlite");  // parent folders are made
    ASSERT_TRUE(store);
    EXPECT_TRUE(
        store->Record("abc@example.com", "Lena|0112202699|0930150000|15122026991000", error));
  }
  auto store = Open("state/kvtconv/bridge.sqlite");
  std::optional<std::string> value;
  EXPECT_TRUE(store->UniqueIdFor("abc@example.com", value, error));
  EXPECT_EQ(value, "Lena|0112202699|0930150000|15122026991000");
  EXPECT_TRUE(store->UidFor("Lena|0112202699|0930150000|15122026991000", value, error));
  EXPECT_EQ(value, "abc@example.com");
  EXPECT_TRUE(store->UidFor("unknown", value, error));
  EXPECT_EQ(value, std::nullopt);
}

TEST_F(UidStoreTest, EachSideIsPairedOnce) {
  auto store = Open();
  std::string error;
  ASSERT_TRUE(store->Record("a", "id-1", error));
  EXPECT_FALSE(store->Record("a", "id-2", error));
  EXPECT_FALSE(store->Record("b", "id-1", error));
  EXPECT_NE(error.find("cannot be written"), std::string::npos) << error;
  std::optional<std::string> value;
  EXPECT_TRUE(store->UniqueIdFor("a", value, error));
  EXPECT_EQ(value, "id-1");
}

TEST_F(UidStoreTest, AStoreThatCannotBeOpenedIsAnError) {
  std::string error;
  std::filesystem::create_directory(directory_ / "folder");
  EXPECT_FALSE(SqliteUidStore::Open((directory_ / "folder").string(), error));
  EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;

  const auto notAStore = directory_ / "text.sqlite";
  { std::ofstream(notAStore) << "this is not a database, just text long enough to be read\n"; }
  error.clear();
  EXPECT_FALSE(SqliteUidStore::Open(notAStore.string(), error));
  EXPECT_FALSE(error.empty());
}

TEST_F(UidStoreTest, AReadOnlyStoreCannotBeWritten) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  { Open(); }
  std::filesystem::permissions(directory_ / "bridge.sqlite", std::filesystem::perms::owner_read);
  std::string error;
  auto store = SqliteUidStore::Open((directory_ / "bridge.sqlite").string(), error);
  if (!store) return;  // refused at opening: also an error, not a silent loss
  EXPECT_FALSE(store->Record("a", "id", error));
  EXPECT_FALSE(error.empty());
}

// Two runs writing at once both get their pairs in: the second waits for the first.
TEST_F(UidStoreTest, ConcurrentWritersDoNotLosePairs) {
  auto first = Open();
  auto second = Open();
  std::thread a([&] {
    std::string error;
    for (int i = 0; i < 10; ++i)
      EXPECT_TRUE(first->Record("a" + std::to_string(i), "A" + std::to_string(i), error)) << error;
  });
  std::thread b([&] {
    std::string error;
    for (int i = 0; i < 10; ++i)
      EXPECT_TRUE(second->Record("b" + std::to_string(i), "B" + std::to_string(i), error)) << error;
  });
  a.join();
  b.join();
  std::optional<std::string> value;
  std::string error;
  EXPECT_TRUE(first->UniqueIdFor("b9", value, error));
  EXPECT_EQ(value, "B9");
}

TEST(DefaultStorePath, FollowsXdgStateHome) {
  const char* saved = std::getenv("XDG_STATE_HOME");
  const std::string restore = saved ? saved : "";
  setenv("XDG_STATE_HOME", "/var/tmp/state", 1);
  EXPECT_EQ(DefaultStorePath(), "/var/tmp/state/kvtconv/bridge.sqlite");
  unsetenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  EXPECT_EQ(DefaultStorePath(),
            std::string(home ? home : ".") + "/.local/state/kvtconv/bridge.sqlite");
  if (saved) setenv("XDG_STATE_HOME", restore.c_str(), 1);
}

}  // namespace
}  // namespace kvt::ical

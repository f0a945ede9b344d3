// The bridge's store kept open between the gateway's decisions: each run's pairing ends with the
// run, and a store whose file changed at its path (removed, replaced) or another path is opened
// again, so that no pair lands in a file the path no longer names.

#include "gateway/kept_bridge_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "ical_bridge/uid_store.h"
#include "support/row_name.h"
#include "support/temporary_directory.h"

namespace kvt::gateway {
namespace {

class KeptBridgeStoreTest : public ::testing::Test {
 protected:
  std::string At(const std::string& name) const {
    return (std::filesystem::path(folder_.Path()) / name).string();
  }
  // The unique id paired with uid in the file at path, read by a connection of its own.
  std::optional<std::string> PairedIn(const std::string& path, const std::string& uid) {
    std::string error;
    auto store = ical::SqliteUidStore::OpenForReading(path, error);
    EXPECT_TRUE(store) << error;
    std::optional<std::string> uniqueId;
    if (store) {
      EXPECT_TRUE(store->UniqueIdFor(uid, uniqueId, error)) << error;
    }
    return uniqueId;
  }
  platform::testing::ScopedTemporaryDirectory folder_;
  KeptBridgeStore kept_;
  std::string error_;
};

TEST_F(KeptBridgeStoreTest, APairingLeftOpenByARunEndsWithIt) {
  {
    auto lent = kept_.Lend(At("store.sqlite"), error_);
    ASSERT_TRUE(lent) << error_;
    std::optional<std::string> uniqueId;
    ASSERT_TRUE(lent->UniqueIdFor("uid-1", uniqueId, error_)) << error_;
    ASSERT_FALSE(uniqueId);  // unpaired: the run holds the store's write lock until it records
  }
  // Another writer gets the store at once, as it would if the run had closed it.
  auto other = ical::SqliteUidStore::Open(At("store.sqlite"), error_);
  ASSERT_TRUE(other) << error_;
  EXPECT_TRUE(other->Record("uid-2", "id-2", error_)) << error_;

  auto lent = kept_.Lend(At("store.sqlite"), error_);
  ASSERT_TRUE(lent) << error_;
  std::optional<std::string> uniqueId;
  ASSERT_TRUE(lent->UniqueIdFor("uid-2", uniqueId, error_)) << error_;
  EXPECT_EQ(uniqueId, "id-2");
}

struct Change {
  const char* name;
  bool replaced;  // another file put at the path (a restore); else the path left empty
};

class KeptBridgeStoreChange : public KeptBridgeStoreTest,
                              public ::testing::WithParamInterface<Change> {};

TEST_P(KeptBridgeStoreChange, AFileNoLongerAtItsPathIsNotWrittenAgain) {
  const std::string path = At("store.sqlite");
  {
    auto lent = kept_.Lend(path, error_);
    ASSERT_TRUE(lent) << error_;
    ASSERT_TRUE(lent->Record("uid-a", "id-a", error_)) << error_;
  }
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    if (std::filesystem::exists(path + suffix)) {
      std::filesystem::rename(path + suffix, At(std::string("moved.sqlite") + suffix));
    }
  }
  if (GetParam().replaced) {
    auto restored = ical::SqliteUidStore::Open(path, error_);
    ASSERT_TRUE(restored) << error_;
    ASSERT_TRUE(restored->Record("uid-r", "id-r", error_)) << error_;
  }

  auto lent = kept_.Lend(path, error_);
  ASSERT_TRUE(lent) << error_;
  std::optional<std::string> uniqueId;
  ASSERT_TRUE(lent->UniqueIdFor("uid-a", uniqueId, error_)) << error_;
  EXPECT_FALSE(uniqueId);
  ASSERT_TRUE(lent->Record("uid-b", "id-b", error_)) << error_;
  lent.reset();
  EXPECT_EQ(PairedIn(path, "uid-b"), "id-b");
  EXPECT_FALSE(PairedIn(At("moved.sqlite"), "uid-b"));
}

INSTANTIATE_TEST_SUITE_P(Paths, KeptBridgeStoreChange,
                         ::testing::Values(Change{"moved_away", false},
                                           Change{"replaced_by_another", true}),
                         kvt::testing::RowName{});

TEST_F(KeptBridgeStoreTest, AnotherPathIsAnotherStore) {
  {
    auto lent = kept_.Lend(At("a.sqlite"), error_);
    ASSERT_TRUE(lent) << error_;
    ASSERT_TRUE(lent->Record("uid-a", "id-a", error_)) << error_;
  }
  {
    auto lent = kept_.Lend(At("b.sqlite"), error_);
    ASSERT_TRUE(lent) << error_;
    ASSERT_TRUE(lent->Record("uid-b", "id-b", error_)) << error_;
  }
  EXPECT_EQ(PairedIn(At("a.sqlite"), "uid-a"), "id-a");
  EXPECT_FALSE(PairedIn(At("a.sqlite"), "uid-b"));
  EXPECT_EQ(PairedIn(At("b.sqlite"), "uid-b"), "id-b");
}

TEST_F(KeptBridgeStoreTest, AStoreThatCannotBeOpenedIsRefusedWithItsReason) {
  std::filesystem::create_directory(At("folder"));
  EXPECT_FALSE(kept_.Lend(At("folder"), error_));
  EXPECT_NE(error_.find("cannot be opened"), std::string::npos) << error_;
}

}  // namespace
}  // namespace kvt::gateway

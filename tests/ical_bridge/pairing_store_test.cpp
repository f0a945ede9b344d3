// The bridge's stores as the conversion context's pairing store: a pair is an insert that keeps
// what is there, so that two gateways pairing one UID at once agree on the first one's unique id.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ical_bridge/memory_uid_pairing.h"
#include "ical_bridge/uid_store.h"
#include "support/row_name.h"
#include "support/temporary_directory.h"

namespace kvt::ical {
namespace {

struct Kind {
  const char* name;
  // Two stores over the same pairs: two connections to one file, or one store in memory twice.
  std::function<std::pair<std::shared_ptr<PairingStore>, std::shared_ptr<PairingStore>>(
      const std::string& folder)>
      open;
};

class PairingStores : public ::testing::TestWithParam<Kind> {
 protected:
  platform::testing::ScopedTemporaryDirectory folder_;
};

TEST_P(PairingStores, KeepTheFirstPairAndRefuseAUniqueIdTaken) {
  auto [first, second] = GetParam().open(folder_.Path());
  ASSERT_TRUE(first && second);
  const auto made = first->Pair("meeting-1@partner.example", "KVT-ID-A");
  ASSERT_TRUE(made) << made.failure().reason;
  EXPECT_EQ(*made, "KVT-ID-A");
  // The other gateway, pairing the same UID a moment later, gets the first one's unique id.
  const auto again = second->Pair("meeting-1@partner.example", "KVT-ID-B");
  ASSERT_TRUE(again) << again.failure().reason;
  EXPECT_EQ(*again, "KVT-ID-A");
  const auto uid = second->UidFor("KVT-ID-A");
  ASSERT_TRUE(uid);
  EXPECT_EQ(*uid, std::optional<std::string>("meeting-1@partner.example"));
  const auto none = second->UidFor("KVT-ID-B");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // A unique id is one meeting's: another UID cannot take it.
  EXPECT_FALSE(first->Pair("meeting-2@partner.example", "KVT-ID-A"));
  const auto unpaired = first->UniqueIdFor("meeting-2@partner.example");
  ASSERT_TRUE(unpaired);
  EXPECT_FALSE(*unpaired);
  const auto pairedAfter = first->Pair("meeting-2@partner.example", "KVT-ID-C");
  ASSERT_TRUE(pairedAfter) << pairedAfter.failure().reason;
  EXPECT_EQ(*pairedAfter, "KVT-ID-C");
}

std::pair<std::shared_ptr<PairingStore>, std::shared_ptr<PairingStore>> TwoConnections(
    const std::string& folder) {
  std::string error;
  std::shared_ptr<PairingStore> a = SqliteUidStore::Open(folder + "/bridge.sqlite", error);
  std::shared_ptr<PairingStore> b = SqliteUidStore::Open(folder + "/bridge.sqlite", error);
  return {a, b};
}

std::pair<std::shared_ptr<PairingStore>, std::shared_ptr<PairingStore>> OneInMemory(
    const std::string&) {
  auto store = std::make_shared<MemoryUidPairing>();
  return {store, store};
}

INSTANTIATE_TEST_SUITE_P(Stores, PairingStores,
                         ::testing::Values(Kind{"sqlite two connections", TwoConnections},
                                           Kind{"memory", OneInMemory}),
                         kvt::testing::RowName{});

TEST(PairingStore, AStoreOpenedForReadingPairsNothing) {
  platform::testing::ScopedTemporaryDirectory folder;
  std::string error;
  auto store = SqliteUidStore::OpenForReading(folder.Path() + "/none.sqlite", error);
  ASSERT_TRUE(store) << error;
  PairingStore& pairs = *store;
  EXPECT_FALSE(pairs.RecordsPairs());
  const auto refused = pairs.Pair("meeting-1@partner.example", "KVT-ID-A");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.failure().reason.find("opened for reading only"), std::string::npos);
}

}  // namespace
}  // namespace kvt::ical

// The PostgreSQL store against a real server of the tests' own.

#include "pg_store/pg_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <thread>
#include <vector>

#include "pg_store/postgres_server.h"
#include "pg_store/schema.h"
#include "store_contract/store_contract.h"
#include "support/row_name.h"

namespace kvt::testing {
namespace {

using Claim = ReinjectionRecord::Claim;
using namespace std::chrono_literals;

PostgresServer& Server() {
  std::string why;
  PostgresServer* server = PostgresServer::Shared(why);
  if (server == nullptr) ADD_FAILURE() << why;
  return *server;
}

std::unique_ptr<pg::PgStore> OpenStore(pg::StoreSettings settings) {
  Result<std::unique_ptr<pg::PgStore>> store = pg::PgStore::Open(std::move(settings));
  EXPECT_TRUE(store.ok()) << (store.ok() ? "" : FailureText(store.failure()));
  return store.ok() ? std::move(*store) : nullptr;
}

pg::Connection Admin(const std::string& uri) {
  Result<pg::Connection> connection = pg::Connection::Open(uri);
  EXPECT_TRUE(connection.ok()) << (connection.ok() ? "" : FailureText(connection.failure()));
  return std::move(*connection);
}

// A number the database gives as text.
int Count(pg::Connection& connection, std::string_view sql,
          const std::vector<pg::Param>& params = {}) {
  Result<pg::Rows> rows = connection.Run(sql, params);
  EXPECT_TRUE(rows.ok()) << (rows.ok() ? "" : FailureText(rows.failure()));
  return rows.ok() ? std::stoi(rows->Value(0, 0).value_or("-1")) : -1;
}

const StoreFactory kPostgres{
    "postgresql",
    [] { return Server().NewDatabase(); },
    [](const std::string& place) -> std::unique_ptr<PairingStore> {
      return OpenStore({.uri = place, .owner = "contract"});
    },
    [](const std::string& place, const std::string& owner) -> std::unique_ptr<ReinjectionRecord> {
      return OpenStore({.uri = place, .owner = owner});
    },
};

INSTANTIATE_TEST_SUITE_P(Postgres, PairingStoreContract, ::testing::Values(kPostgres), RowName());
INSTANTIATE_TEST_SUITE_P(Postgres, ReinjectionRecordContract, ::testing::Values(kPostgres),
                         RowName());

TEST(PgStore, GatewaysStartingTogetherApplyEachMigrationOnce) {
  const std::string uri = Server().NewDatabase();
  constexpr int kGateways = 8;
  std::vector<std::unique_ptr<pg::PgStore>> stores(kGateways);
  std::latch start(kGateways);
  std::vector<std::thread> threads;
  for (int i = 0; i < kGateways; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      stores[i] = OpenStore({.uri = uri, .owner = "mx" + std::to_string(i)});
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& store : stores) {
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(*store->Version(), pg::SchemaVersion());
  }
  pg::Connection admin = Admin(uri);
  EXPECT_EQ(Count(admin, "SELECT count(*)::text FROM schema_version"),
            static_cast<int>(pg::Migrations().size()));
  // Each gateway's work lands in the one schema.
  EXPECT_EQ(*stores[0]->Pair("shared", "0A0A"), "0A0A");
  EXPECT_EQ(*stores[kGateways - 1]->UniqueIdFor("shared"), std::optional<std::string>("0A0A"));
}

TEST(PgStore, ADatabaseANewerGatewaySetUpIsNotTouched) {
  const std::string uri = Server().NewDatabase();
  ASSERT_NE(OpenStore({.uri = uri, .owner = "mx1"}), nullptr);
  pg::Connection admin = Admin(uri);
  ASSERT_TRUE(admin.Run("INSERT INTO schema_version (version) VALUES (999)").ok());
  Result<std::unique_ptr<pg::PgStore>> older = pg::PgStore::Open({.uri = uri, .owner = "mx1"});
  ASSERT_FALSE(older.ok());
  EXPECT_NE(older.failure().reason.find("999"), std::string::npos) << older.failure().reason;
}

TEST(PgStore, AServerThatCannotBeReachedIsAFailureAtOpen) {
  Result<std::unique_ptr<pg::PgStore>> store =
      pg::PgStore::Open({.uri = "postgresql://kvt@/none?host=/nonexistent-folder", .owner = "mx1"});
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.failure().step, "PostgreSQL store");
}

TEST(PgStore, ByTcpThePasswordComesFromThePassfile) {
  const std::string name = PostgresServer::DatabaseName(Server().NewDatabase());
  const std::string withPassfile = Server().TcpUri(name);
  const std::string without = withPassfile.substr(0, withPassfile.find('?'));
  EXPECT_NE(OpenStore({.uri = withPassfile, .owner = "mx1"}), nullptr);
  ::setenv("PGPASSFILE", "/nonexistent/pgpass", 1);
  Result<std::unique_ptr<pg::PgStore>> refused = pg::PgStore::Open({.uri = without, .owner = "mx1"});
  ::unsetenv("PGPASSFILE");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.failure().reason.find("password"), std::string::npos) << refused.failure().reason;
}

TEST(PgStore, ByLoopbackTcpAsByTheSocket) {
  const std::string uri = Server().NewDatabase();
  const std::string name = PostgresServer::DatabaseName(uri);
  auto bySocket = OpenStore({.uri = uri, .owner = "mx1"});
  auto byTcp = OpenStore({.uri = Server().TcpUri(name), .owner = "mx2"});
  ASSERT_TRUE(bySocket && byTcp);
  EXPECT_EQ(*bySocket->Pair("over-tcp", "7777"), "7777");
  EXPECT_EQ(*byTcp->UniqueIdFor("over-tcp"), std::optional<std::string>("7777"));
}

TEST(PgStore, AStoppedServerGivesFailuresAndTheStoreWorksAgainOnceItIsBack) {
  std::string why;
  std::unique_ptr<PostgresServer> server = PostgresServer::Start(why);
  ASSERT_NE(server, nullptr) << why;
  const std::string uri = server->NewDatabase();
  auto store = OpenStore({.uri = uri, .owner = "mx1", .connections = 3});
  ASSERT_NE(store, nullptr);
  ASSERT_EQ(*store->Pair("before", "B4B4"), "B4B4");
  ASSERT_EQ(*store->ClaimKey("k-before", "<before@x>", 1h), Claim::kClaimed);

  ASSERT_TRUE(server->Stop());
  EXPECT_FALSE(store->Pair("during", "D0D0").ok());
  EXPECT_FALSE(store->UniqueIdFor("before").ok());
  EXPECT_FALSE(store->UidFor("B4B4").ok());
  EXPECT_FALSE(store->ClaimKey("k-during", "<during@x>", 1h).ok());
  EXPECT_FALSE(store->MarkSent("k-before").ok());
  EXPECT_FALSE(store->TakeUnfinished().ok());

  ASSERT_TRUE(server->Resume());
  // The first call after the restart already works: the broken connections are replaced.
  EXPECT_EQ(*store->UniqueIdFor("before"), std::optional<std::string>("B4B4"));
  EXPECT_EQ(*store->Pair("during", "D0D0"), "D0D0");
  EXPECT_EQ(*store->ClaimKey("k-before", "<before@x>", 1h), Claim::kHeldElsewhere);
  ASSERT_TRUE(store->MarkSent("k-before").ok());
  EXPECT_EQ(*store->ClaimKey("k-before", "<before@x>", 1h), Claim::kSentAlready);
}

TEST(PgStore, DecisionsRunningWhileTheServerStopsGetTheRightAnswerOrAFailure) {
  std::string why;
  std::unique_ptr<PostgresServer> server = PostgresServer::Start(why);
  ASSERT_NE(server, nullptr) << why;
  const std::string uri = server->NewDatabase();
  auto store = OpenStore({.uri = uri, .owner = "mx1", .connections = 4});
  ASSERT_NE(store, nullptr);
  constexpr int kThreads = 4;
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, failed{0}, paired{0};
  // What each thread was told it paired: after the outage the store must hold exactly that.
  std::vector<std::vector<std::pair<std::string, std::string>>> answered(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        const std::string uid = "outage-" + std::to_string(t) + "-" + std::to_string(i);
        const std::string uniqueId = "U" + std::to_string(t) + "x" + std::to_string(i);
        Result<std::string> result = store->Pair(uid, uniqueId);
        if (!result.ok()) {
          ++failed;
        } else if (*result != uniqueId) {
          ++wrong;
        } else {
          ++paired;
          answered[t].emplace_back(uid, uniqueId);
        }
      }
    });
  }
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(server->Stop());
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(server->Resume());
  std::this_thread::sleep_for(300ms);
  stop = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(failed, 0);
  EXPECT_GT(paired, 0);
  for (const auto& pairs : answered) {
    for (const auto& [uid, uniqueId] : pairs) {
      ASSERT_EQ(*store->UniqueIdFor(uid), std::optional(uniqueId)) << uid;
    }
  }
}

TEST(PgStore, AGatewayRestartedTakesBackItsOwnUnfinishedClaimAtOnce) {
  const std::string uri = Server().NewDatabase();
  auto other = OpenStore({.uri = uri, .owner = "mx2"});
  ASSERT_NE(other, nullptr);
  {
    auto gateway = OpenStore({.uri = uri, .owner = "mx1"});
    ASSERT_NE(gateway, nullptr);
    ASSERT_EQ(*gateway->ClaimKey("k-crash", "<crash@x>", 1h), Claim::kClaimed);
  }
  // Another gateway waits for the lease; the same gateway after its restart need not.
  EXPECT_EQ(*other->ClaimKey("k-crash", "<crash@x>", 1h), Claim::kHeldElsewhere);
  auto restarted = OpenStore({.uri = uri, .owner = "mx1"});
  ASSERT_NE(restarted, nullptr);
  EXPECT_EQ(*restarted->ClaimKey("k-crash", "<crash@x>", 1h), Claim::kClaimed);
  EXPECT_EQ(*other->ClaimKey("k-crash", "<crash@x>", 1h), Claim::kHeldElsewhere);
}

TEST(PgStore, PairsUnusedAndRecordsPastTheirDaysExpire) {
  const std::string uri = Server().NewDatabase();
  auto store = OpenStore({.uri = uri, .owner = "mx1", .keepPairsDays = 10, .keepRecordsDays = 30});
  ASSERT_NE(store, nullptr);
  ASSERT_EQ(*store->Pair("old-meeting", "0001"), "0001");
  ASSERT_EQ(*store->Pair("recent-meeting", "0002"), "0002");
  ASSERT_EQ(*store->Pair("old-but-used", "0003"), "0003");
  ASSERT_EQ(*store->ClaimKey("k-old", "<old@x>", 1h), Claim::kClaimed);
  ASSERT_TRUE(store->MarkSent("k-old").ok());
  ASSERT_EQ(*store->ClaimKey("k-recent", "<recent@x>", 1h), Claim::kClaimed);
  ASSERT_TRUE(store->MarkSent("k-recent").ok());

  pg::Connection admin = Admin(uri);
  ASSERT_TRUE(admin.Run("UPDATE uid_pairs SET last_used = now() - interval '11 days'"
                        " WHERE uid IN ('old-meeting'::bytea, 'old-but-used'::bytea)").ok());
  ASSERT_TRUE(admin.Run("UPDATE uid_pairs SET last_used = now() - interval '9 days'"
                        " WHERE uid = 'recent-meeting'::bytea").ok());
  ASSERT_TRUE(admin.Run("UPDATE reinjections SET claimed_at = now() - interval '31 days',"
                        " sent_at = now() - interval '31 days' WHERE key = 'k-old'::bytea").ok());
  // A lookup is a use: the pair found is kept.
  ASSERT_EQ(*store->UidFor("0003"), std::optional<std::string>("old-but-used"));

  ASSERT_TRUE(store->Expire().ok());
  EXPECT_EQ(*store->UniqueIdFor("old-meeting"), std::nullopt);
  EXPECT_EQ(*store->UniqueIdFor("recent-meeting"), std::optional<std::string>("0002"));
  EXPECT_EQ(*store->UniqueIdFor("old-but-used"), std::optional<std::string>("0003"));
  EXPECT_EQ(*store->ClaimKey("k-old", "<old@x>", 1h), Claim::kClaimed);
  EXPECT_EQ(*store->ClaimKey("k-recent", "<recent@x>", 1h), Claim::kSentAlready);
}

TEST(PgStore, ManyThreadsShareNoMoreConnectionsThanThePoolHolds) {
  const std::string uri = Server().NewDatabase();
  const std::string name = PostgresServer::DatabaseName(uri);
  auto store = OpenStore({.uri = uri, .owner = "mx1", .connections = 2});
  ASSERT_NE(store, nullptr);
  pg::Connection admin = Admin(Server().Uri("postgres"));
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  std::atomic<int> mostConnections{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < 50; ++i) {
        const std::string uid = "t" + std::to_string(t) + "-" + std::to_string(i);
        Result<std::string> paired = store->Pair(uid, "U" + uid);
        if (!paired.ok() || *paired != "U" + uid) ++failures;
      }
    });
  }
  std::thread watcher([&] {
    for (int i = 0; i < 20; ++i) {
      const int now = Count(admin, "SELECT count(*)::text FROM pg_stat_activity WHERE datname = $1",
                            {pg::Param::Bytes(name)});
      mostConnections = std::max(mostConnections.load(), now);
      std::this_thread::sleep_for(5ms);
    }
  });
  for (auto& thread : threads) thread.join();
  watcher.join();
  EXPECT_EQ(failures, 0);
  EXPECT_GE(mostConnections, 1);
  EXPECT_LE(mostConnections, 2);
}

TEST(PgStore, ASummaryCountsWhatTheFleetRecorded) {
  const std::string uri = Server().NewDatabase();
  auto first = OpenStore({.uri = uri, .owner = "mx1"});
  auto second = OpenStore({.uri = uri, .owner = "mx2"});
  ASSERT_TRUE(first && second);
  ASSERT_EQ(*first->Pair("one", "0001"), "0001");
  ASSERT_EQ(*second->Pair("two", "0002"), "0002");
  ASSERT_EQ(*second->Pair("one", "0003"), "0001");
  ASSERT_EQ(*first->ClaimKey("k1", "<1@x>", 1h), Claim::kClaimed);
  ASSERT_TRUE(first->MarkSent("k1").ok());
  ASSERT_EQ(*second->ClaimKey("k2", "<2@x>", 1h), Claim::kClaimed);
  ASSERT_EQ(*second->ClaimKey("k3", "<3@x>", 1h), Claim::kClaimed);
  ASSERT_TRUE(second->Release("k3").ok());
  Result<pg::PgStore::Summary> summary = first->Summarise();
  ASSERT_TRUE(summary.ok()) << FailureText(summary.failure());
  EXPECT_EQ(summary->schemaVersion, pg::SchemaVersion());
  EXPECT_EQ(summary->pairs, 2);
  EXPECT_EQ(summary->records, 2);
  EXPECT_EQ(summary->unfinished, 1);
}

TEST(GatewayIdentity, IsTheHostNameAndTheGivenName) {
  const std::string host = pg::GatewayIdentity({});
  EXPECT_FALSE(host.empty());
  EXPECT_EQ(pg::GatewayIdentity("second"), host + "/second");
}

}  // namespace
}  // namespace kvt::testing

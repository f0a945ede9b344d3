// What one decision's store work costs with durable commits: pairing a new UID, and claiming a
// converted delivery's key then marking it sent, in PostgreSQL (a server of its own under a
// temporary folder, fsync on, as the tests start it) beside the SQLite stores of one machine,
// whose files lie on the same disk.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ical_bridge/uid_store.h"
#include "kvtgate/reinjected_store.h"
#include "pg_store/pg_store.h"
#include "pg_store/postgres_server.h"

namespace {

using kvt::testing::PostgresServer;

std::unique_ptr<kvt::pg::PgStore> OpenPg(benchmark::State& state, bool byTcp) {
  std::string why;
  PostgresServer* server = PostgresServer::Shared(why);
  if (server == nullptr) {
    state.SkipWithError(why.c_str());
    return nullptr;
  }
  std::string uri = server->NewDatabase();
  if (byTcp) uri = server->TcpUri(PostgresServer::DatabaseName(uri));
  auto store = kvt::pg::PgStore::Open({.uri = uri, .owner = "bench"});
  if (!store) {
    state.SkipWithError(kvt::FailureText(store.failure()).c_str());
    return nullptr;
  }
  return std::move(*store);
}

// A folder beside the benchmark's server, on the same disk; removed afterwards.
struct SqliteFolder {
  SqliteFolder() {
    std::string pattern = "/tmp/kvt-bench-XXXXXX";
    path = mkdtemp(pattern.data()) != nullptr ? pattern : "/tmp";
  }
  ~SqliteFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

void BM_PgPairNewUid(benchmark::State& state) {
  auto store = OpenPg(state, state.range(0) == 1);
  if (!store) return;
  long n = 0;
  for (auto _ : state) {
    const std::string uid = "bench-" + std::to_string(++n) + "@client.example";
    auto paired = store->Pair(uid, "U" + std::to_string(n));
    if (!paired) {
      state.SkipWithError(kvt::FailureText(paired.failure()).c_str());
      break;
    }
  }
}
BENCHMARK(BM_PgPairNewUid)->ArgName("tcp")->Arg(0)->Arg(1)->UseRealTime();

void BM_PgLookUpPairedUid(benchmark::State& state) {
  auto store = OpenPg(state, false);
  if (!store) return;
  (void)store->Pair("bench@client.example", "U1");
  for (auto _ : state) benchmark::DoNotOptimize(store->UniqueIdFor("bench@client.example"));
}
BENCHMARK(BM_PgLookUpPairedUid)->UseRealTime();

void BM_PgClaimAndMarkSent(benchmark::State& state) {
  auto store = OpenPg(state, state.range(0) == 1);
  if (!store) return;
  long n = 0;
  for (auto _ : state) {
    const std::string key = "<bench-" + std::to_string(++n) + "@client.example>\nana@acme.example";
    auto claim = store->ClaimKey(key, "<bench@client.example>", std::chrono::seconds(600));
    auto sent = store->MarkSent(key);
    if (!claim || !sent) {
      state.SkipWithError("the store failed");
      break;
    }
  }
}
BENCHMARK(BM_PgClaimAndMarkSent)->ArgName("tcp")->Arg(0)->Arg(1)->UseRealTime();

// SQLite's bridge store pairs a new UID with a lookup and a record in one write transaction.
void BM_SqlitePairNewUid(benchmark::State& state) {
  SqliteFolder folder;
  std::string error;
  auto store = kvt::ical::SqliteUidStore::Open(folder.path + "/bridge.sqlite", error);
  if (!store) {
    state.SkipWithError(error.c_str());
    return;
  }
  long n = 0;
  for (auto _ : state) {
    const std::string uid = "bench-" + std::to_string(++n) + "@client.example";
    std::optional<std::string> found;
    if (!store->UniqueIdFor(uid, found, error) || !store->Record(uid, "U" + std::to_string(n), error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
}
BENCHMARK(BM_SqlitePairNewUid)->UseRealTime();

// The gateway's SQLite record: is the key there, then record it sent.
void BM_SqliteCheckAndRecordSent(benchmark::State& state) {
  SqliteFolder folder;
  std::string error;
  auto store = kvt::gate::ReinjectedStore::Open(folder.path + "/gateway.sqlite", error);
  if (!store) {
    state.SkipWithError(error.c_str());
    return;
  }
  long n = 0;
  for (auto _ : state) {
    const std::string key = "<bench-" + std::to_string(++n) + "@client.example>\nana@acme.example";
    if (!store->Contains(key, error) || !store->Record(key, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
}
BENCHMARK(BM_SqliteCheckAndRecordSent)->UseRealTime();

}  // namespace

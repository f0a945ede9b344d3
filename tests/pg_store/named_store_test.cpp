// A store named in the settings: which names are PostgreSQL's, and what opening one refuses.

#include "pg_store/named_store.h"

#include <gtest/gtest.h>

#include "pg_store/postgres_server.h"
#include "pg_store/schema.h"
#include "support/row_name.h"

namespace kvt::testing {
namespace {

struct NameCase {
  std::string name;
  std::string store;
  bool postgres;
};

class StoreNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(StoreNames, APostgresUriIsTheDatabaseAndAnythingElseAFile) {
  EXPECT_EQ(pg::NamesPostgres(GetParam().store), GetParam().postgres);
}

INSTANTIATE_TEST_SUITE_P(
    Names, StoreNames,
    ::testing::Values(
        NameCase{"uri", "postgresql://kvtgate@db.example.org/kvtgate?sslmode=verify-full", true},
        NameCase{"short scheme", "postgres://kvtgate@db.example.org/kvtgate", true},
        NameCase{"socket uri", "postgresql:///kvtgate?host=/var/run/postgresql", true},
        NameCase{"absolute path", "/var/lib/kvtgate/gateway.sqlite", false},
        NameCase{"relative path", "gateway.sqlite", false},
        NameCase{"file named like a scheme", "./postgresql://x", false},
        NameCase{"keyword conninfo", "host=db.example.org dbname=kvtgate", false}),
    RowName());

struct RefusedCase {
  std::string name;
  std::string uri;
  std::string says;
};

class RefusedUris : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedUris, AreAFailureBeforeAnyConnection) {
  Result<std::unique_ptr<pg::PgStore>> store = pg::OpenNamedStore(GetParam().uri, "mx1", 0);
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.failure().step, "PostgreSQL store");
  EXPECT_NE(store.failure().reason.find(GetParam().says), std::string::npos)
      << store.failure().reason;
}

INSTANTIATE_TEST_SUITE_P(
    Uris, RefusedUris,
    ::testing::Values(
        RefusedCase{"password in the uri", "postgresql://kvtgate:secret@127.0.0.1:1/kvtgate",
                    "passfile"},
        RefusedCase{"password parameter", "postgresql://kvtgate@127.0.0.1:1/kvtgate?password=x",
                    "passfile"},
        RefusedCase{"unknown parameter", "postgresql://kvtgate@127.0.0.1:1/kvtgate?colour=blue",
                    "colour"}),
    RowName());

TEST(NamedStore, OpensTheDatabaseAsTheNamedGatewayOfThisHost) {
  std::string why;
  PostgresServer* server = PostgresServer::Shared(why);
  ASSERT_NE(server, nullptr) << why;
  Result<std::unique_ptr<pg::PgStore>> store =
      pg::OpenNamedStore(server->NewDatabase(), "second", 0);
  ASSERT_TRUE(store.ok()) << FailureText(store.failure());
  EXPECT_EQ((*store)->Owner(), pg::GatewayIdentity("second"));
  EXPECT_EQ(*(*store)->Version(), pg::SchemaVersion());
}

}  // namespace
}  // namespace kvt::testing

// A store that cannot be used (a damaged file, or one another connection holds the write lock
// of): scheduling mail that needs it is to be tried again later, plain mail passes, and the
// file is left exactly as it was.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "gateway/gateway_fixture.h"
#include "support/row_name.h"
#include "support/temporary_directory.h"

namespace kvt::gateway::testing {
namespace {

enum class Trouble { kDamaged, kLocked };

struct StoreCase {
  const char* name;
  Trouble trouble;
  const char* example;  // under examples/mail
  bool deferred;        // the mail server is to try again later
};

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Another process's connection that holds the write lock of a store with a pair in it.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &handle_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(handle_,
                           "PRAGMA auto_vacuum=INCREMENTAL;"
                           "CREATE TABLE uid_pairs (uid TEXT PRIMARY KEY NOT NULL,"
                           " unique_id TEXT UNIQUE NOT NULL, used INTEGER);"
                           "INSERT INTO uid_pairs VALUES ('other@example.com', 'x', 0);"
                           "BEGIN IMMEDIATE;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(handle_);
  }
  ~LockHolder() {
    sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(handle_);
  }

 private:
  sqlite3* handle_ = nullptr;
};

class UnusableStore : public GatewayTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(UnusableStore, DefersSchedulingMailAndPassesPlainMail) {
  const StoreCase& row = GetParam();
  platform::testing::ScopedTemporaryDirectory folder;
  settings_.storePath = (std::filesystem::path(folder.Path()) / "gateway.sqlite").string();
  std::unique_ptr<LockHolder> lock;
  if (row.trouble == Trouble::kDamaged) {
    std::ofstream(settings_.storePath, std::ios::binary)
        << "SQLite format 3" << std::string(4096, '\x5a');
  } else {
    lock = std::make_unique<LockHolder>(settings_.storePath);
  }
  const std::string before = Bytes(settings_.storePath);
  const std::string original = ReadExample(std::string("mail/") + row.example);
  const RouteOutcome outcome =
      Route(original, To({"anna.berg@acme.example", "sam.lee@partner.example"}), settings_, Context());
  EXPECT_EQ(outcome.retryLater, row.deferred);
  if (row.deferred) {
    EXPECT_TRUE(outcome.deliveries.empty());
    const auto line = std::find_if(outcome.log.begin(), outcome.log.end(), [](const auto& l) {
      return l.starts_with("try again later: the store cannot be used: ");
    });
    ASSERT_NE(line, outcome.log.end()) << ::testing::PrintToString(outcome.log);
    EXPECT_NE(line->find(settings_.storePath), std::string::npos) << *line;
  } else {
    ASSERT_EQ(outcome.deliveries.size(), 1u);
    EXPECT_FALSE(outcome.deliveries[0].converted);
    EXPECT_EQ(outcome.deliveries[0].message, original);
  }
  lock.reset();
  EXPECT_EQ(Bytes(settings_.storePath), before) << "the store's file was changed";
}

INSTANTIATE_TEST_SUITE_P(
    Stores, UnusableStore,
    ::testing::Values(StoreCase{"damaged request", Trouble::kDamaged, "imip-request.eml", true},
                      StoreCase{"damaged plain", Trouble::kDamaged, "plain.eml", false},
                      StoreCase{"locked request", Trouble::kLocked, "imip-request.eml", true},
                      StoreCase{"locked plain", Trouble::kLocked, "plain.eml", false}),
    kvt::testing::RowName{});

// The same file, mended (here: removed, so that a new one is made), serves the next message.
TEST_F(GatewayTest, AStoreMendedServesTheNextMessage) {
  platform::testing::ScopedTemporaryDirectory folder;
  settings_.storePath = (std::filesystem::path(folder.Path()) / "gateway.sqlite").string();
  std::ofstream(settings_.storePath, std::ios::binary) << std::string(8192, '\x5a');
  const std::string request = ReadExample("mail/imip-request.eml");
  EXPECT_TRUE(Route(request, To({"anna.berg@acme.example"}), settings_, Context()).retryLater);
  std::filesystem::remove(settings_.storePath);
  const RouteOutcome outcome = Route(request, To({"anna.berg@acme.example"}), settings_, Context());
  EXPECT_FALSE(outcome.retryLater);
  ASSERT_EQ(outcome.deliveries.size(), 1u);
  EXPECT_TRUE(outcome.deliveries[0].converted) << outcome.log.back();
}

}  // namespace
}  // namespace kvt::gateway::testing

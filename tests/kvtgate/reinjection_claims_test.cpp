// The record's claims: a converted message is claimed before it goes and marked sent after, so
// that after a gateway dies only what was in the reinjection server's hands without its mark may
// go twice, and the gateway names each such message when it opens the record again.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kvtgate/split_delivery.h"
#include "support/row_name.h"
#include "support/temporary_directory.h"

namespace kvt::gate {
namespace {

using gateway::RouteOutcome;
using Claim = ReinjectionRecord::Claim;
using std::chrono::seconds;

class ReinjectionClaims : public ::testing::Test {
 protected:
  std::unique_ptr<ReinjectedStore> Open() {
    std::string error;
    auto store = ReinjectedStore::Open(Path(), error);
    EXPECT_TRUE(store) << error;
    return store;
  }
  std::string Path() const { return folder_.Path() + "/gate/store.sqlite"; }

  static Claim ClaimOf(ReinjectionRecord& record, const std::string& key, seconds lease) {
    const auto claim = record.ClaimKey(key, "<" + key + "@kvt>", lease);
    EXPECT_TRUE(claim) << claim.failure().reason;
    return claim ? *claim : Claim::kHeldElsewhere;
  }
  static std::vector<std::string> Unfinished(ReinjectionRecord& record) {
    auto left = record.TakeUnfinished();
    EXPECT_TRUE(left) << left.failure().reason;
    return left ? *left : std::vector<std::string>{"(unreadable)"};
  }

  platform::testing::ScopedTemporaryDirectory folder_;
};

TEST_F(ReinjectionClaims, AKeyIsClaimedOnceUntilItsLeaseEndsAndSentOnceForEver) {
  auto store = Open();
  auto other = Open();  // another gateway on the same file
  EXPECT_EQ(ClaimOf(*store, "k1", seconds(600)), Claim::kClaimed);
  EXPECT_EQ(ClaimOf(*other, "k1", seconds(600)), Claim::kHeldElsewhere);
  ASSERT_TRUE(store->MarkSent("k1"));
  EXPECT_EQ(ClaimOf(*other, "k1", seconds(600)), Claim::kSentAlready);
  EXPECT_EQ(ClaimOf(*store, "k1", seconds(600)), Claim::kSentAlready);

  // A lease already over is taken over at once: its gateway is gone.
  EXPECT_EQ(ClaimOf(*store, "k2", seconds(-5)), Claim::kClaimed);
  EXPECT_EQ(ClaimOf(*other, "k2", seconds(600)), Claim::kClaimed);
  // Released after a refused reinjection: claimed again at once.
  ASSERT_TRUE(other->Release("k2"));
  EXPECT_EQ(ClaimOf(*store, "k2", seconds(600)), Claim::kClaimed);
}

TEST_F(ReinjectionClaims, OnlyClaimsLeftUnfinishedAreNamedAndEachOnce) {
  {
    auto store = Open();
    EXPECT_EQ(ClaimOf(*store, "sent", seconds(600)), Claim::kClaimed);
    ASSERT_TRUE(store->MarkSent("sent"));
    EXPECT_EQ(ClaimOf(*store, "refused", seconds(600)), Claim::kClaimed);
    ASSERT_TRUE(store->Release("refused"));
    EXPECT_EQ(ClaimOf(*store, "in-hand", seconds(600)), Claim::kClaimed);
    // The gateway dies here, with the claim's message in the reinjection server's hands.
  }
  auto restarted = Open();
  EXPECT_EQ(Unfinished(*restarted), (std::vector<std::string>{"<in-hand@kvt>"}));
  EXPECT_TRUE(Unfinished(*restarted).empty());
  // The retried original may claim it again and go once more: the double that was named.
  EXPECT_EQ(ClaimOf(*restarted, "in-hand", seconds(600)), Claim::kClaimed);
  EXPECT_EQ(ClaimOf(*restarted, "sent", seconds(600)), Claim::kSentAlready);
}

// A store written before claims existed: its keys read as sent, its rows stay as they were.
TEST_F(ReinjectionClaims, AStoreFromBeforeClaimsKeepsItsRecords) {
  {
    auto store = Open();  // makes the folder
  }
  std::filesystem::remove(Path());
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(Path().c_str(), &handle), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(handle,
                         "CREATE TABLE reinjected (key TEXT PRIMARY KEY NOT NULL, at INTEGER NOT NULL);"
                         "INSERT INTO reinjected VALUES ('old key', strftime('%s','now'));",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(handle);
  auto store = Open();
  ASSERT_TRUE(store);
  EXPECT_EQ(ClaimOf(*store, "old key", seconds(600)), Claim::kSentAlready);
  EXPECT_TRUE(Unfinished(*store).empty());
}

// Carrying a decision out leaves no claim behind, whatever the reinjection server said; while
// the server has the message in hand, the claim names it.
struct CarryOutRow {
  const char* name;
  bool accepts;
  bool removalWorks;
  Verdict verdict;
};

class ClaimsAroundReinjection : public ::testing::TestWithParam<CarryOutRow> {
 protected:
  // The claims in the file as another process sees them, without taking them.
  static std::vector<std::string> ClaimedMessageIds(const std::string& path) {
    std::vector<std::string> ids;
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_exec(handle, "SELECT message_id FROM claims",
                   [](void* out, int, char** values, char**) {
                     static_cast<std::vector<std::string>*>(out)->emplace_back(values[0]);
                     return 0;
                   },
                   &ids, nullptr);
    }
    sqlite3_close(handle);
    return ids;
  }

  platform::testing::ScopedTemporaryDirectory folder_;
};

TEST_P(ClaimsAroundReinjection, NoClaimOutlivesTheDecision) {
  const CarryOutRow& row = GetParam();
  std::string error;
  const std::string path = folder_.Path() + "/store.sqlite";
  auto store = ReinjectedStore::Open(path, error);
  ASSERT_TRUE(store) << error;

  MessageInProgress message(1 << 20);
  message.AddRecipient("<bob@example.org>");
  message.AddRecipient("<anna.berg@acme.example>");
  message.AddHeader("Message-ID", " <kvt-7@acme.example>");
  message.EndHeaders();
  RouteOutcome outcome;
  outcome.originalKey = "id:<kvt-7@acme.example>";
  outcome.deliveries.push_back({{"anna.berg@acme.example"}, false, "original"});
  outcome.deliveries.push_back(
      {{"bob@example.org"}, true,
       "From: karl.lind@acme.example\r\nMessage-ID:\r\n <conv-7@acme.example>\r\n\r\nbody\r\n"});

  std::vector<std::string> inHandWhileSent;
  MailServerActions actions;
  actions.reinject = [&](const std::vector<std::string>&, std::string_view) {
    // A gateway that died now would find this claim, naming the converted message.
    inHandWhileSent = ClaimedMessageIds(path);
    Submission submission;
    submission.accepted = row.accepts;
    submission.detail = row.accepts ? "250 queued" : "451 try later";
    return submission;
  };
  actions.removeRecipient = [&](const std::string&) { return row.removalWorks; };

  const SplitResult result = CarryOut(message, outcome, store.get(), actions);
  EXPECT_EQ(result.verdict, row.verdict) << result.summary;
  EXPECT_EQ(inHandWhileSent, (std::vector<std::string>{"<conv-7@acme.example>"}));
  auto after = store->TakeUnfinished();
  ASSERT_TRUE(after) << after.failure().reason;
  EXPECT_TRUE(after->empty());
  const auto again = store->ClaimKey(ReinjectionKey(outcome.originalKey, {"bob@example.org"}),
                                     "<conv-7@acme.example>", seconds(600));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, row.accepts ? Claim::kSentAlready : Claim::kClaimed);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ClaimsAroundReinjection,
    ::testing::Values(CarryOutRow{"accepted", true, true, Verdict::kAccept},
                      CarryOutRow{"refused", false, true, Verdict::kTempfail},
                      CarryOutRow{"accepted_recipient_stays", true, false, Verdict::kTempfail}),
    kvt::testing::RowName{});

TEST(ReinjectionClaimsHeld, AKeyHeldByAnotherGatewayDefersTheMessageUntouched) {
  platform::testing::ScopedTemporaryDirectory folder;
  std::string error;
  auto store = ReinjectedStore::Open(folder.Path() + "/store.sqlite", error);
  ASSERT_TRUE(store) << error;
  auto other = ReinjectedStore::Open(folder.Path() + "/store.sqlite", error);
  ASSERT_TRUE(other) << error;
  RouteOutcome outcome;
  outcome.originalKey = "id:<kvt-8@acme.example>";
  outcome.deliveries.push_back({{"kal-agent@acme.example"}, true, "Message-ID: <c8@kvt>\r\n\r\n"});
  outcome.deliveries.push_back({{"bob@example.org"}, true, "Message-ID: <c9@kvt>\r\n\r\n"});
  ASSERT_TRUE(other->ClaimKey(ReinjectionKey(outcome.originalKey, {"bob@example.org"}), "<c9@kvt>",
                              seconds(600)));
  MessageInProgress message(1 << 20);
  message.AddRecipient("<kal-agent@acme.example>");
  message.AddRecipient("<bob@example.org>");
  int sent = 0;
  MailServerActions actions;
  actions.reinject = [&](const std::vector<std::string>&, std::string_view) {
    ++sent;
    return Submission{true, "250"};
  };
  actions.removeRecipient = [](const std::string&) { return true; };
  const SplitResult result = CarryOut(message, outcome, store.get(), actions);
  EXPECT_EQ(result.verdict, Verdict::kTempfail);
  EXPECT_EQ(sent, 0);
  // The first delivery's claim was given back: the retry is free to take it.
  const auto first = store->ClaimKey(ReinjectionKey(outcome.originalKey, {"kal-agent@acme.example"}),
                                     "<c8@kvt>", seconds(600));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, Claim::kClaimed);
}

// The server's answer to the end of the data was lost: it may hold the message, which the retry
// sends again, so the line of the message names it.
TEST(ReinjectionClaimsLostAnswer, NamesTheMessageThatMayGoTwice) {
  platform::testing::ScopedTemporaryDirectory folder;
  std::string error;
  auto store = ReinjectedStore::Open(folder.Path() + "/store.sqlite", error);
  ASSERT_TRUE(store) << error;
  RouteOutcome outcome;
  outcome.originalKey = "id:<kvt-9@acme.example>";
  outcome.deliveries.push_back({{"bob@example.org"}, true, "Message-ID: <c10@kvt>\r\n\r\n"});
  MessageInProgress message(1 << 20);
  message.AddRecipient("<bob@example.org>");
  for (const bool lost : {true, false}) {
    MailServerActions actions;
    actions.reinject = [&](const std::vector<std::string>&, std::string_view) {
      Submission submission;
      submission.detail = lost ? "connection reset (reply 354)" : "451 try later (reply 451)";
      submission.answerLost = lost;
      return submission;
    };
    actions.removeRecipient = [](const std::string&) { return true; };
    const SplitResult result = CarryOut(message, outcome, store.get(), actions);
    EXPECT_EQ(result.verdict, Verdict::kTempfail);
    EXPECT_EQ(result.summary.find("may have been sent twice: <c10@kvt>") != std::string::npos, lost)
        << result.summary;
  }
}

struct MessageIdRow {
  const char* name;
  const char* text;
  const char* id;
};

class MessageIdOfText : public ::testing::TestWithParam<MessageIdRow> {};

TEST_P(MessageIdOfText, IsReadFromTheHeaderBlockOnly) {
  EXPECT_EQ(MessageIdOf(GetParam().text), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MessageIdOfText,
    ::testing::Values(
        MessageIdRow{"plain", "Subject: x\r\nMessage-ID: <a@b>\r\n\r\nbody", "<a@b>"},
        MessageIdRow{"lower_case_name", "message-id:<a@b>\n\n", "<a@b>"},
        MessageIdRow{"folded", "Message-Id:\r\n\t<a@b> (c)\r\nTo: x\r\n\r\n", "<a@b>"},
        MessageIdRow{"in_the_body_only", "Subject: x\r\n\r\nMessage-ID: <a@b>\r\n", ""},
        MessageIdRow{"none", "Subject: x\r\n\r\n", ""}),
    kvt::testing::RowName{});

}  // namespace
}  // namespace kvt::gate

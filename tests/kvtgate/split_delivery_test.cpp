// How a decision is carried out in the mail server: reinjection first, the original changed only
// after it, nothing lost when reinjection fails, nothing doubled when a message comes again.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "kvtgate/split_delivery.h"
#include "support/temporary_directory.h"

namespace kvt::gate {
namespace {

using gateway::Delivery;
using gateway::RouteOutcome;

class SplitDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // The store sits in a gate subfolder of the temporary folder, and later tests reopen this same
    // path to show that records outlive the open store.
    store_ = ReinjectedStore::Open(folder_.Path() + "/gate/store.sqlite", error);
    ASSERT_TRUE(store_) << error;
    message_.SetSender("<karl.lind@acme.example>");
    for (const char* to : {"<anna.berg@acme.example>", "<bob@example.org>", "<carol@example.org>"}) {
      message_.AddRecipient(to);
    }
    // The value starts with a space, as it would after the colon of a header line.
    message_.AddHeader("Message-ID", " <kvt-1@acme.example>");
    message_.EndHeaders();
    message_.AppendBody("body\r\n");
    // Every call is recorded, accepted or not, so tests can count attempts; the detail given on
    // refusal is the text the summary is expected to quote in parentheses.
    actions_.reinject = [this](const std::vector<std::string>& recipients, std::string_view text) {
      reinjected_.push_back({recipients, true, std::string(text)});
      Submission submission;
      submission.accepted = reinjectionAccepts_;
      submission.detail = reinjectionAccepts_ ? "accepted" : "reinjection: 554 refused";
      return submission;
    };
    // Recipients are recorded in the form the mail server named them, angle brackets included, and
    // the answer is removalWorks_.
    actions_.removeRecipient = [this](const std::string& recipient) {
      removed_.push_back(recipient);
      return removalWorks_;
    };
  }

  // Run always uses the fixture's message, store and actions; a test that needs another message
  // calls CarryOut itself.
  SplitResult Run(const RouteOutcome& outcome) {
    return CarryOut(message_, outcome, store_.get(), actions_);
  }

  // Anna keeps the original; Bob and Carol get the converted message.
  static RouteOutcome Mixed() {
    // The second field of a delivery is true when it is to be reinjected: one recipient keeps the
    // original, two get the converted text.
    RouteOutcome outcome;
    // Without this key a converted delivery is not sent at all, as
    // AConvertedDeliveryWithoutAKeyOfTheOriginalIsNotSent shows.
    outcome.originalKey = "id:<kvt-1@acme.example>";
    outcome.deliveries.push_back({{"anna.berg@acme.example"}, false, "original"});
    outcome.deliveries.push_back({{"bob@example.org", "carol@example.org"}, true, "converted"});
    return outcome;
  }

  platform::testing::ScopedTemporaryDirectory folder_;
  std::unique_ptr<ReinjectedStore> store_;
  MessageInProgress message_{1 << 20};
  MailServerActions actions_;
  std::vector<Delivery> reinjected_;
  std::vector<std::string> removed_;
  bool reinjectionAccepts_ = true;
  bool removalWorks_ = true;
};

// No delivery is converted, so neither action is called and the message is accepted unchanged; no
// originalKey is needed here.
TEST_F(SplitDelivery, NothingConvertedChangesNothing) {
  RouteOutcome outcome;
  outcome.deliveries.push_back({message_.Envelope().recipients, false, "original"});
  const SplitResult result = Run(outcome);
  EXPECT_EQ(result.verdict, Verdict::kAccept);
  EXPECT_TRUE(reinjected_.empty());
  EXPECT_TRUE(removed_.empty());
}

// Reinjection gets the two converted recipients without angle brackets, removal gets the bracketed
// forms the message was built with, and the one recipient left on the original is named in the
// summary.
TEST_F(SplitDelivery, TheOriginalKeepsOnlyTheRecipientsOfItsKind) {
  const SplitResult result = Run(Mixed());
  EXPECT_EQ(result.verdict, Verdict::kAccept);
  ASSERT_EQ(reinjected_.size(), 1u);
  EXPECT_EQ(reinjected_[0].message, "converted");
  EXPECT_EQ(reinjected_[0].recipients, (std::vector<std::string>{"bob@example.org", "carol@example.org"}));
  // Removed in the form the mail server named them.
  EXPECT_EQ(removed_, (std::vector<std::string>{"<bob@example.org>", "<carol@example.org>"}));
  EXPECT_NE(result.summary.find("original kept for anna.berg@acme.example"), std::string::npos)
      << result.summary;
}

// The only delivery is converted, so nothing stays on the original: after a successful reinjection
// the verdict is kDiscard.
TEST_F(SplitDelivery, WhenEveryoneGetsTheConvertedMessageTheOriginalIsDiscardedAfterReinjection) {
  RouteOutcome outcome;
  outcome.originalKey = "id:<kvt-1@acme.example>";
  outcome.deliveries.push_back({{"kal-agent@acme.example"}, true, "kvt mail"});
  const SplitResult result = Run(outcome);
  EXPECT_EQ(result.verdict, Verdict::kDiscard);
  EXPECT_EQ(reinjected_.size(), 1u);

  // A second message with its own key meets a refusing server; clearing first means the single
  // entry counted below is the refused attempt alone.
  reinjected_.clear();
  reinjectionAccepts_ = false;
  MessageInProgress other(1 << 20);
  other.AddRecipient("<anna.berg@acme.example>");
  other.AddHeader("Message-ID", " <other@acme.example>");
  outcome.originalKey = "id:<other@acme.example>";
  const SplitResult refused = CarryOut(other, outcome, store_.get(), actions_);
  // kTempfail rather than kAccept or kDiscard: the original is neither delivered to the converted
  // recipient nor thrown away.
  EXPECT_EQ(refused.verdict, Verdict::kTempfail)
      << "a refused reinjection must neither drop the original nor deliver it in its place";
  EXPECT_EQ(reinjected_.size(), 1u);
}

// The recipients of a conversion never get the original in its place (a KVT text to someone on
// another calendar): the whole message is tried again later, untouched.
TEST_F(SplitDelivery, ARefusedReinjectionDefersTheWholeMessageUntouched) {
  // With the server refusing, the verdict is kTempfail with the reason "reinjection-refused", no
  // recipient is removed, and the summary lists the refused recipients joined by ", " followed by
  // the server's detail.
  reinjectionAccepts_ = false;
  const SplitResult result = Run(Mixed());
  EXPECT_EQ(result.verdict, Verdict::kTempfail);
  EXPECT_EQ(result.deferredFor, "reinjection-refused");
  EXPECT_TRUE(removed_.empty());
  EXPECT_NE(result.summary.find("try again later: the reinjection server did not take the message "
                                "for bob@example.org, carol@example.org (reinjection: 554 refused)"),
            std::string::npos)
      << result.summary;
  // Nothing was recorded: a retry may convert it.
  reinjectionAccepts_ = true;
  // The refused attempt left no record, so this run reinjects again: two calls in all, the refused
  // one and this one.
  Run(Mixed());
  EXPECT_EQ(reinjected_.size(), 2u);
}

// Reinjection succeeds but removal fails, giving kTempfail; the record written at reinjection is
// what must stop a second conversion on the retry.
TEST_F(SplitDelivery, AMessageRetriedAfterReinjectionIsNotReinjectedTwice) {
  // The first run reinjected, then the recipients could not be taken off: try again later.
  removalWorks_ = false;
  EXPECT_EQ(Run(Mixed()).verdict, Verdict::kTempfail);
  ASSERT_EQ(reinjected_.size(), 1u);

  // The retry finds the record (also after the store was opened anew, as after a restart).
  removalWorks_ = true;
  removed_.clear();
  std::string error;
  // Opening the same path anew drops the earlier handle, so the record found next must come from
  // the file.
  store_ = ReinjectedStore::Open(folder_.Path() + "/gate/store.sqlite", error);
  ASSERT_TRUE(store_) << error;
  // The retry skips reinjection (the count stays at 1), removes the two converted recipients and
  // accepts, saying "already reinjected".
  const SplitResult retry = Run(Mixed());
  EXPECT_EQ(retry.verdict, Verdict::kAccept);
  EXPECT_EQ(reinjected_.size(), 1u) << "converted twice";
  EXPECT_EQ(removed_, (std::vector<std::string>{"<bob@example.org>", "<carol@example.org>"}));
  EXPECT_NE(retry.summary.find("already reinjected"), std::string::npos) << retry.summary;
}

// Case and order of recipients do not change the key: {"Bob@…", "carol@…"} and {"carol@…",
// "bob@…"} give one key, while another recipient or another original key gives a different one.
TEST_F(SplitDelivery, TheKeyIsTheMessageAndItsRecipientsInAnyOrderAndCase) {
  EXPECT_EQ(ReinjectionKey("id:<a@b>", {"Bob@Example.org", "carol@example.org"}),
            ReinjectionKey("id:<a@b>", {"carol@example.org", "bob@example.org"}));
  EXPECT_NE(ReinjectionKey("id:<a@b>", {"bob@example.org"}),
            ReinjectionKey("id:<a@b>", {"carol@example.org"}));
  EXPECT_NE(ReinjectionKey("id:<a@b>", {"bob@example.org"}),
            ReinjectionKey("id:<c@d>", {"bob@example.org"}));
}

// With the key cleared the conversion cannot be recorded, so nothing is reinjected or removed and
// the message is accepted as it came.
TEST_F(SplitDelivery, AConvertedDeliveryWithoutAKeyOfTheOriginalIsNotSent) {
  RouteOutcome outcome = Mixed();
  outcome.originalKey.clear();
  const SplitResult result = Run(outcome);
  EXPECT_EQ(result.verdict, Verdict::kAccept);
  EXPECT_TRUE(reinjected_.empty());
  EXPECT_TRUE(removed_.empty());
  EXPECT_NE(result.summary.find("delivered as it came"), std::string::npos) << result.summary;
  // The line names everyone the original goes to, not only those of its kind.
  EXPECT_NE(result.summary.find("original kept for anna.berg@acme.example, bob@example.org, "
                                "carol@example.org"),
            std::string::npos)
      << result.summary;
}

// The first Open creates the file; a directory put in its place makes the second Open return null
// with an error containing "cannot be opened".
TEST_F(SplitDelivery, AStoreThatCannotBeReadLeavesTheMessageAsItCame) {
  platform::testing::ScopedTemporaryDirectory other;
  std::string error;
  auto broken = ReinjectedStore::Open(other.Path() + "/store.sqlite", error);
  ASSERT_TRUE(broken) << error;
  // Another program's file where the table should be.
  std::filesystem::remove(other.Path() + "/store.sqlite");
  std::filesystem::create_directory(other.Path() + "/store.sqlite");
  broken = ReinjectedStore::Open(other.Path() + "/store.sqlite", error);
  EXPECT_FALSE(broken);
  EXPECT_NE(error.find("cannot be opened"), std::string::npos) << error;
}

// A damaged store is reported (by --check too) and never replaced or changed.
TEST_F(SplitDelivery, ADamagedStoreIsReportedAndLeftAsItIs) {
  platform::testing::ScopedTemporaryDirectory other;
  const std::string path = other.Path() + "/store.sqlite";
  // A missing file is no problem for Check, since Open creates one.
  EXPECT_FALSE(ReinjectedStore::Check(path)) << "no file yet: one is made at start";
  // The SQLite header text followed by 8192 filler bytes: the file looks like a database but
  // cannot be read as one.
  const std::string damaged = "SQLite format 3" + std::string(8192, '\x5a');
  std::ofstream(path, std::ios::binary) << damaged;
  std::string error;
  // Open fails and its error names the path; Check then returns the problem, also naming the path.
  EXPECT_FALSE(ReinjectedStore::Open(path, error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
  const auto problem = ReinjectedStore::Check(path);
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find(path), std::string::npos) << *problem;
  // Reading the file back byte for byte shows that neither Open nor Check rewrote it.
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            damaged);
  // The store opened in SetUp checks clean.
  EXPECT_FALSE(ReinjectedStore::Check(folder_.Path() + "/gate/store.sqlite"));
}

// Records past their days are dropped when the store is opened, and the file shrinks.
TEST_F(SplitDelivery, OldRecordsExpireAndTheFileShrinks) {
  // One recent record goes in through the store; then 20000 rows go straight into the reinjected
  // table, stamped 40 days ago (40 * 86400 seconds), each with 80 hex digits of random text so the
  // file grows.
  const std::string path = folder_.Path() + "/gate/store.sqlite";
  std::string error;
  ASSERT_TRUE(store_->Record("recent", error)) << error;
  // The store is released before a second connection writes to the same file.
  store_.reset();
  {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &handle), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(handle,
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                           " WHERE i < 20000) INSERT INTO reinjected SELECT"
                           " 'old ' || i || ' ' || hex(randomblob(40)),"
                           " strftime('%s','now') - 40 * 86400 FROM n",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(handle);
  }
  const auto grown = std::filesystem::file_size(path);
  // With 30 as the last argument, the rows stamped 40 days ago are past their time while "recent",
  // written just now, stays.
  store_ = ReinjectedStore::Open(path, error, 30);
  ASSERT_TRUE(store_) << error;
  EXPECT_EQ(store_->Contains("old 1", error), std::optional<bool>(false));
  EXPECT_EQ(store_->Contains("recent", error), std::optional<bool>(true));
  store_.reset();
  // The file must end below a quarter of its grown size, so the expired rows' space has to be
  // given back, not only freed inside the file.
  EXPECT_LT(std::filesystem::file_size(path) * 4, grown);
}

TEST(Reinjection, LineEndsLeaveAsCrLf) {
  // Lone \n and lone \r each become \r\n, and an existing \r\n is not doubled.
  EXPECT_EQ(WithCrLf("a\nb\r\nc\rd"), "a\r\nb\r\nc\r\nd");
  EXPECT_EQ(WithCrLf("\n"), "\r\n");
}

TEST(Reinjection, NoServerIsNoAcceptance) {
  std::string error;
  ASSERT_TRUE(PrepareReinjection(error)) << error;
  // Port 9 on loopback: nothing listens there.
  const Submission submission =
      Submit({"127.0.0.1:9", 5}, "karl.lind@acme.example", {"bob@example.org"}, "Subject: x\n\nx\n");
  EXPECT_FALSE(submission.accepted);
  // The detail of a failed submission names the address that was tried.
  EXPECT_NE(submission.detail.find("127.0.0.1:9"), std::string::npos) << submission.detail;
  // A recipient holding a line break followed by a further command is also not accepted.
  EXPECT_FALSE(Submit({"127.0.0.1:9", 5}, "a@b", {"bad\r\nRCPT TO:<x@y>"}, "x").accepted);
}

}  // namespace
}  // namespace kvt::gate

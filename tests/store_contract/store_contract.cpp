/*
 * Runs each store factory through the contract both kinds of store must keep. Pairs of UID and
 * unique id must be found from either side, survive reopening, and keep the first pair recorded. A
 * claim on a reinjection key must go to one gateway at a time and end as sent, released or run
 * out. Stores opened on one place stand for separate gateways, so each test opens two or three on
 * the same place and checks what one sees of what another did. Expect turns a failed Result into a
 * test failure plus a default value, so a test goes on past one bad call.
 */
#include "store_contract/store_contract.h"

#include <algorithm>
#include <latch>
#include <thread>
#include <vector>

namespace kvt::testing {

// Linked into every program of a folder, some of which run other stores' tests alone.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PairingStoreContract);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ReinjectionRecordContract);

namespace {

using Claim = ReinjectionRecord::Claim;
using namespace std::chrono_literals;

// The value of a result that must have one; the failure's text otherwise.
template <typename T>
std::string TextOf(const Result<T>& result) {
  // An ok result gives empty text, so the race tests can print both results' texts together and
  // only the failures show.
  return result.ok() ? std::string() : FailureText(result.failure());
}

// A failure records a non-fatal expectation with its text and yields T{} (an empty string or
// vector, or nullopt), so the checks after it still run and fail on their own.
template <typename T>
T Expect(Result<T> result) {
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : FailureText(result.failure()));
  return result.ok() ? std::move(*result) : T{};
}

TEST_P(PairingStoreContract, PairsAreFoundFromEitherSideAndSurviveReopening) {
  // A fresh place per test, so no test sees pairs or claims left by another.
  const std::string place = GetParam().newPlace();
  // A UID as foreign clients make them: any bytes, any length.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"040000008200E00074C5B7101A82E00800000000", "AB12CD34EF56AB12CD34EF56AB12CD34"},
      {"réunion-été@exämple.org", "00000000000000000000000000000001"},
      {std::string(5000, 'u'), "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
  };
  {
    // This store lives only in the block, so the lookups below go through a store opened after it
    // was destroyed and can pass only if the pairs were kept on the place.
    auto store = GetParam().openPairs(place);
    ASSERT_NE(store, nullptr);
    for (const auto& [uid, uniqueId] : pairs) EXPECT_EQ(Expect(store->Pair(uid, uniqueId)), uniqueId);
  }
  auto reopened = GetParam().openPairs(place);
  ASSERT_NE(reopened, nullptr);
  for (const auto& [uid, uniqueId] : pairs) {
    // Both directions are checked, so a store that can look up only one side fails here, as does
    // one that cuts the 5000-byte UID.
    EXPECT_EQ(Expect(reopened->UniqueIdFor(uid)), std::optional(uniqueId));
    EXPECT_EQ(Expect(reopened->UidFor(uniqueId)), std::optional(uid));
  }
  // An unknown key on either side is an ok result holding nullopt, not a failure.
  EXPECT_EQ(Expect(reopened->UniqueIdFor("never-paired")), std::nullopt);
  EXPECT_EQ(Expect(reopened->UidFor("0123456789ABCDEF0123456789ABCDEF")), std::nullopt);
}

TEST_P(PairingStoreContract, APairRecordedFirstIsKeptAndEachSideStaysUnique) {
  const std::string place = GetParam().newPlace();
  auto first = GetParam().openPairs(place);
  auto second = GetParam().openPairs(place);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Pair returns the unique id in force for the UID. That is the first one recorded, so the second
  // store offers BBBB and gets AAAA back.
  EXPECT_EQ(Expect(first->Pair("meeting-1", "AAAA")), "AAAA");
  // Another gateway pairing the same UID learns the first one's unique id.
  EXPECT_EQ(Expect(second->Pair("meeting-1", "BBBB")), "AAAA");
  // BBBB was never kept, so nothing maps back from it.
  EXPECT_EQ(Expect(second->UidFor("BBBB")), std::nullopt);
  // A unique id already paired with another UID is refused, and the pair stays.
  EXPECT_FALSE(second->Pair("meeting-2", "AAAA").ok());
  EXPECT_EQ(Expect(first->UidFor("AAAA")), std::optional<std::string>("meeting-1"));
  EXPECT_EQ(Expect(first->UniqueIdFor("meeting-2")), std::nullopt);
}

TEST_P(PairingStoreContract, TwoGatewaysPairingOneUidAtOnceAgreeOnOneUniqueId) {
  const std::string place = GetParam().newPlace();
  auto first = GetParam().openPairs(place);
  auto second = GetParam().openPairs(place);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    const std::string uid = "race-" + std::to_string(round);
    // The latch holds each thread until both have arrived, so the two Pair calls start as close
    // together as the scheduler allows. A new UID each round keeps the rounds apart.
    std::latch start(2);
    Result<std::string> a = Failure{}, b = Failure{};
    std::thread one([&] { start.arrive_and_wait(); a = first->Pair(uid, "A" + std::to_string(round)); });
    std::thread two([&] { start.arrive_and_wait(); b = second->Pair(uid, "B" + std::to_string(round)); });
    one.join();
    two.join();
    // Losing the race must not show as a failure: the loser is expected to get the winner's id.
    ASSERT_TRUE(a.ok() && b.ok()) << "round " << round << ": " << TextOf(a) << TextOf(b);
    ASSERT_EQ(*a, *b) << "round " << round;
    // The agreed id must be one of the two offered, so a store cannot invent a third.
    ASSERT_TRUE(*a == "A" + std::to_string(round) || *a == "B" + std::to_string(round));
    ASSERT_EQ(Expect(first->UniqueIdFor(uid)), std::optional(*a));
  }
}

// What a second gateway's claim on a key finds after the first gateway did something with it.
struct ClaimCase {
  std::string name;
  // Runs on the first gateway's record before the second gateway claims the same key, whose result
  // must equal expected.
  std::function<void(ReinjectionRecord& first, const std::string& key)> before;
  Claim expected;
};

const std::vector<ClaimCase>& ClaimCases() {
  // Built once on first call and shared by every factory's run.
  static const std::vector<ClaimCase> cases = {
      {"a key nobody claimed", [](ReinjectionRecord&, const std::string&) {}, Claim::kClaimed},
      {"claimed by the other gateway",
       [](ReinjectionRecord& first, const std::string& key) {
         EXPECT_EQ(Expect(first.ClaimKey(key, "<m@x>", 1h)), Claim::kClaimed);
       },
       Claim::kHeldElsewhere},
      {"sent by the other gateway",
       [](ReinjectionRecord& first, const std::string& key) {
         EXPECT_EQ(Expect(first.ClaimKey(key, "<m@x>", 1h)), Claim::kClaimed);
         Expect(first.MarkSent(key));
       },
       Claim::kSentAlready},
      {"released by the other gateway",
       [](ReinjectionRecord& first, const std::string& key) {
         EXPECT_EQ(Expect(first.ClaimKey(key, "<m@x>", 1h)), Claim::kClaimed);
         Expect(first.Release(key));
       },
       Claim::kClaimed},
      {"the other gateway's lease ran out",
       [](ReinjectionRecord& first, const std::string& key) {
         // A lease of 0s runs out at once. The 20 ms sleep puts the second claim after that
         // moment, so an expired claim counts as free.
         EXPECT_EQ(Expect(first.ClaimKey(key, "<m@x>", 0s)), Claim::kClaimed);
         std::this_thread::sleep_for(20ms);
       },
       Claim::kClaimed},
      {"sent after the other gateway's lease ran out",
       [](ReinjectionRecord& first, const std::string& key) {
         EXPECT_EQ(Expect(first.ClaimKey(key, "<m@x>", 0s)), Claim::kClaimed);
         std::this_thread::sleep_for(20ms);
         // Marking sent after the lease ran out still makes the key sent: expected is
         // kSentAlready, not kClaimed.
         Expect(first.MarkSent(key));
       },
       Claim::kSentAlready},
  };
  return cases;
}

TEST_P(ReinjectionRecordContract, ASecondGatewaysClaimFindsWhatTheFirstDid) {
  const std::string place = GetParam().newPlace();
  auto first = GetParam().openRecord(place, "mx1");
  auto second = GetParam().openRecord(place, "mx2");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  int number = 0;
  for (const ClaimCase& row : ClaimCases()) {
    SCOPED_TRACE(row.name);
    // Each row gets its own key, so no row finds an earlier row's claim. The newline inside the
    // key checks that stores keep it as it is.
    const std::string key = "<original-" + std::to_string(++number) + "@x>\nana@example.org";
    row.before(*first, key);
    EXPECT_EQ(Expect(second->ClaimKey(key, "<m@x>", 1h)), row.expected);
  }
}

TEST_P(ReinjectionRecordContract, AReleaseAfterTheLeaseRanOutLeavesTheNewClaim) {
  const std::string place = GetParam().newPlace();
  auto first = GetParam().openRecord(place, "mx1");
  auto second = GetParam().openRecord(place, "mx2");
  auto third = GetParam().openRecord(place, "mx3");
  ASSERT_TRUE(first && second && third);
  const std::string key = "<late@x>\nbo@example.org";
  EXPECT_EQ(Expect(first->ClaimKey(key, "<late@x>", 0s)), Claim::kClaimed);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(Expect(second->ClaimKey(key, "<late@x>", 1h)), Claim::kClaimed);
  // The first gateway's lease ran out before the second claimed, so its late Release must leave
  // the second's claim in place. The third therefore still finds the key held.
  Expect(first->Release(key));
  EXPECT_EQ(Expect(third->ClaimKey(key, "<late@x>", 1h)), Claim::kHeldElsewhere);
  Expect(second->MarkSent(key));
  EXPECT_EQ(Expect(third->ClaimKey(key, "<late@x>", 1h)), Claim::kSentAlready);
}

TEST_P(ReinjectionRecordContract, TwoGatewaysClaimingOneKeyAtOnceGiveItToOne) {
  const std::string place = GetParam().newPlace();
  auto first = GetParam().openRecord(place, "mx1");
  auto second = GetParam().openRecord(place, "mx2");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    const std::string key = "<race-" + std::to_string(round) + "@x>\ncy@example.org";
    std::latch start(2);
    Result<Claim> a = Failure{}, b = Failure{};
    std::thread one([&] { start.arrive_and_wait(); a = first->ClaimKey(key, "<race@x>", 1h); });
    std::thread two([&] { start.arrive_and_wait(); b = second->ClaimKey(key, "<race@x>", 1h); });
    one.join();
    two.join();
    ASSERT_TRUE(a.ok() && b.ok()) << "round " << round << ": " << TextOf(a) << TextOf(b);
    // Exactly one claim must win and the other must see it held. A kSentAlready or a second
    // kClaimed fails the round.
    const int claimed = (*a == Claim::kClaimed) + (*b == Claim::kClaimed);
    const int held = (*a == Claim::kHeldElsewhere) + (*b == Claim::kHeldElsewhere);
    ASSERT_EQ(claimed, 1) << "round " << round;
    ASSERT_EQ(held, 1) << "round " << round;
  }
}

// A restart is a record opened again with the same owner. TakeUnfinished must give back the
// message ids passed to ClaimKey, not the keys, of that owner's claims from an earlier run that
// were neither sent nor released.
TEST_P(ReinjectionRecordContract, ARestartedGatewayTakesItsUnfinishedClaimsOnce) {
  const std::string place = GetParam().newPlace();
  auto other = GetParam().openRecord(place, "mx2");
  ASSERT_NE(other, nullptr);
  {
    auto gateway = GetParam().openRecord(place, "mx1");
    ASSERT_NE(gateway, nullptr);
    EXPECT_EQ(Expect(gateway->ClaimKey("k-unfinished-1", "<one@x>", 1h)), Claim::kClaimed);
    EXPECT_EQ(Expect(gateway->ClaimKey("k-unfinished-2", "<two@x>", 1h)), Claim::kClaimed);
    EXPECT_EQ(Expect(gateway->ClaimKey("k-sent", "<sent@x>", 1h)), Claim::kClaimed);
    Expect(gateway->MarkSent("k-sent"));
    EXPECT_EQ(Expect(gateway->ClaimKey("k-released", "<released@x>", 1h)), Claim::kClaimed);
    Expect(gateway->Release("k-released"));
    // Claims of the run still going are not unfinished.
    EXPECT_EQ(Expect(gateway->TakeUnfinished()), std::vector<std::string>{});
  }
  // A claim by owner mx2 must not show up among mx1's unfinished claims.
  EXPECT_EQ(Expect(other->ClaimKey("k-others", "<others@x>", 1h)), Claim::kClaimed);
  auto restarted = GetParam().openRecord(place, "mx1");
  ASSERT_NE(restarted, nullptr);
  std::vector<std::string> unfinished = Expect(restarted->TakeUnfinished());
  // The order of the unfinished claims is not part of the contract, so it is sorted before
  // comparing.
  std::sort(unfinished.begin(), unfinished.end());
  EXPECT_EQ(unfinished, (std::vector<std::string>{"<one@x>", "<two@x>"}));
  // Taking clears them: a second call finds nothing.
  EXPECT_EQ(Expect(restarted->TakeUnfinished()), std::vector<std::string>{});
  // The other gateway's claim belongs to its current run, so it is not unfinished either.
  EXPECT_EQ(Expect(other->TakeUnfinished()), std::vector<std::string>{});
}

}  // namespace

}  // namespace kvt::testing

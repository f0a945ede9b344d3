// Decisions on several threads at once: one held inside a slow directory holds up no other, and
// many at once decide each message as one alone does.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gateway/gateway_fixture.h"
#include "gateway/held_directory.h"
#include "gateway/route.h"
#include "support/temporary_directory.h"

namespace kvt::gateway::testing {
namespace {

constexpr const char* kAnna = "anna.berg@acme.example";
constexpr const char* kJonas = "jonas.falk@acme.example";
constexpr const char* kBo = "bo.ek@partner.example";

TEST_F(GatewayTest, ADecisionHeldInsideTheDirectoryHoldsUpNoOther) {
  InitialiseForThreads();  // as kvtgate does before its milter threads start
  settings_.trust.trustUnauthenticated = true;
  const ConversionContext answering = Context();
  const auto held = std::make_shared<const HeldDirectory>(answering.directory);
  ConversionContext slow = answering;
  slow.directory = held;
  const std::string invitation = ReadExample("mail/kvt-invitation.eml");
  auto first = std::async(std::launch::async, [&] {
    return Route(invitation, To({kAnna, kBo}), settings_, slow);
  });
  held->WaitUntilAsked();
  // The first decision waits for its directory; the second is made meanwhile, whole.
  const RouteOutcome second =
      Route(ReadExample("mail/imip-request.eml"), To({kAnna, kJonas}), settings_, answering);
  EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(second.reason, RouteReason::kConverted) << second.reasonText;
  held->Release();
  const RouteOutcome firstOutcome = first.get();
  EXPECT_EQ(firstOutcome.reason, RouteReason::kConverted) << firstOutcome.reasonText;
  ASSERT_EQ(firstOutcome.deliveries.size(), 2u);
  EXPECT_TRUE(firstOutcome.deliveries[1].converted);
  EXPECT_EQ(firstOutcome.deliveries[1].direction, Direction::kKvtToImip);
}

struct Mail {
  const char* file;
  std::vector<std::string> recipients;
};

// Decides each mail alone, then all of them on several threads at once, and compares.
void ExpectEachAtOnceAsAlone(const GatewaySettings& settings, ConversionContext context) {
  const std::vector<Mail> mails{{"kvt-invitation.eml", {kAnna, kBo}},
                                {"imip-request.eml", {kAnna, kJonas, kBo}},
                                {"imip-reply.eml", {kAnna}},
                                {"kvt-cancellation.eml", {kAnna, kBo}},
                                {"plain.eml", {kAnna}}};
  context.clock = [] { return std::int64_t{1797500000}; };  // what is stamped, the same each time
  std::vector<std::string> texts;
  std::vector<RouteOutcome> alone;
  for (const Mail& mail : mails) {
    texts.push_back(ReadExample(std::string("mail/") + mail.file));
    // Once before, so that a store holds the pairs the later decisions all find.
    static_cast<void>(Route(texts.back(), To(mail.recipients), settings, context));
    alone.push_back(Route(texts.back(), To(mail.recipients), settings, context));
  }
  constexpr int kThreads = 4;
  constexpr int kRounds = 3;
  std::vector<std::future<std::vector<RouteOutcome>>> runs;
  for (int t = 0; t < kThreads; ++t) {
    runs.push_back(std::async(std::launch::async, [&] {
      std::vector<RouteOutcome> outcomes;
      for (int round = 0; round < kRounds; ++round) {
        for (std::size_t i = 0; i < mails.size(); ++i) {
          outcomes.push_back(Route(texts[i], To(mails[i].recipients), settings, context));
        }
      }
      return outcomes;
    }));
  }
  for (auto& run : runs) {
    const std::vector<RouteOutcome> outcomes = run.get();
    ASSERT_EQ(outcomes.size(), mails.size() * kRounds);
    for (std::size_t k = 0; k < outcomes.size(); ++k) {
      const RouteOutcome& expected = alone[k % mails.size()];
      EXPECT_EQ(outcomes[k].reason, expected.reason) << mails[k % mails.size()].file;
      EXPECT_EQ(outcomes[k].log, expected.log) << mails[k % mails.size()].file;
      ASSERT_EQ(outcomes[k].deliveries.size(), expected.deliveries.size());
      for (std::size_t d = 0; d < expected.deliveries.size(); ++d) {
        EXPECT_EQ(outcomes[k].deliveries[d].message, expected.deliveries[d].message);
      }
    }
  }
}

TEST_F(GatewayTest, ManyDecisionsAtOnceAreEachTheOneAloneMakes) {
  InitialiseForThreads();
  settings_.trust.trustUnauthenticated = true;
  ExpectEachAtOnceAsAlone(settings_, Context());
}

// Each deciding thread keeps a connection of its own to the one file.
TEST_F(GatewayTest, ManyDecisionsAtOnceOverOneStoreFileAreEachTheOneAloneMakes) {
  InitialiseForThreads();
  platform::testing::ScopedTemporaryDirectory folder;
  settings_.storePath = folder.Path() + "/bridge.sqlite";
  settings_.trust.trustUnauthenticated = true;
  ExpectEachAtOnceAsAlone(settings_, Context());
}

}  // namespace
}  // namespace kvt::gateway::testing

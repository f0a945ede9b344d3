// The reason code and the conversions a decision is counted and logged by, as the gateway
// decides them on the example mail.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "json_directory/json_directory.h"
#include "kvtgate/outcome_reason.h"
#include "support/row_name.h"
#include "support/source_paths.h"

namespace kvt::gate {
namespace {

// One decision case: the example mail file, the envelope sender and recipients, and the outcome,
// reason code and conversions expected for it.
struct ReasonRow {
  const char* name;
  const char* mail;
  const char* sender;
  std::vector<std::string> recipients;
  const char* outcome;
  const char* reason;
  std::vector<std::string> conversions;  // "METHOD direction"
};

class ReasonOfADecision : public ::testing::TestWithParam<ReasonRow> {
 protected:
  // Runs once for the whole suite, before any row; a failure to apply the address book and time
  // zone stops every row.
  static void SetUpTestSuite() {
    gateway::GatewaySettings settings;
    settings.addressBookPath = std::string(KVT_SOURCE_DIR) + "/examples/address-book.json";
    settings.timeZone = "Europe/Berlin";
    std::string error;
    ASSERT_TRUE(gateway::ApplyPlatformSettings(settings, error)) << error;
  }
};

TEST_P(ReasonOfADecision, NamesWhatHappenedAndWhy) {
  const ReasonRow& row = GetParam();
  // Binary mode keeps the file's line endings as they are.
  std::ifstream in(std::string(KVT_SOURCE_DIR) + "/examples/mail/" + row.mail, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // An empty text means the example file could not be read, so the row fails instead of routing
  // nothing.
  ASSERT_FALSE(text.empty()) << row.mail;
  gateway::Envelope envelope;
  envelope.sender = row.sender;
  envelope.recipients = row.recipients;
  gateway::GatewaySettings settings;
  settings.trust.authservId = "mail.acme.example";
  settings.trust.trustedHosts = {"192.0.2.25"};
  envelope.clientAddress = std::string(row.sender).ends_with("@acme.example") ? "192.0.2.25" : "";
  ConversionContext context;
  context.timeZone = "Europe/Berlin";
  // The address book is loaded again for each row, separately from the suite setup, and given to
  // the context as its directory.
  auto book = JsonDirectory::Load(std::string(KVT_SOURCE_DIR) + "/examples/address-book.json");
  ASSERT_TRUE(book.ok()) << book.failure().reason;
  context.directory = *book;
  const gateway::RouteOutcome outcome = gateway::Route(text, envelope, settings, context);
  EXPECT_EQ(OutcomeOf(outcome), row.outcome);
  EXPECT_EQ(ReasonCodeOf(outcome), row.reason);
  std::vector<std::string> conversions;
  // Each conversion is flattened to "METHOD direction", in the order given, such as "REQUEST
  // imip_to_kvt".
  for (const Conversion& conversion : ConversionsOf(outcome)) {
    conversions.push_back(conversion.method + " " + conversion.direction);
  }
  EXPECT_EQ(conversions, row.conversions);
}

// kvt_invitation has two recipients but expects a single REQUEST kvt_to_imip conversion, while
// every_recipient_reads_kvt expects none, with the reason everyone-reads-kvt.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReasonOfADecision,
    ::testing::Values(
        ReasonRow{"unauthenticated_cancel", "imip-cancel-unauthenticated.eml",
                  "lena.hofmann@partner.example", {"anna.berg@acme.example"}, "as_it_came",
                  "sender-not-authenticated", {}},
        ReasonRow{"plain", "plain.eml", "lena.hofmann@acme.example", {"anna.berg@acme.example"},
                  "as_it_came", "not-scheduling", {}},
        ReasonRow{"kvt_invitation", "kvt-invitation.eml", "karl.lind@acme.example",
                  {"anna.berg@acme.example", "bo.ek@partner.example"}, "converted", "converted",
                  {"REQUEST kvt_to_imip"}},
        ReasonRow{"imip_request", "imip-request.eml", "lena.hofmann@acme.example",
                  {"anna.berg@acme.example"}, "converted", "converted", {"REQUEST imip_to_kvt"}},
        ReasonRow{"spoofed_organizer", "imip-spoofed-organizer.eml", "mallory@evil.example",
                  {"anna.berg@acme.example"}, "as_it_came", "from-not-in-calendar", {}},
        ReasonRow{"unreadable_kvt", "kvt-unreadable.eml", "karl.lind@acme.example",
                  {"bo.ek@partner.example"}, "as_it_came", "bad-kvt", {}},
        ReasonRow{"every_recipient_reads_kvt", "kvt-counter-proposal.eml",
                  "karl.lind@acme.example", {"anna.berg@acme.example"}, "as_it_came",
                  "everyone-reads-kvt", {}}),
    kvt::testing::RowName{});

}  // namespace
}  // namespace kvt::gate

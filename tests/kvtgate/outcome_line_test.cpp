// kvtgate's one line per message names what the decision did and why, whatever the bridge or the
// module logged last, and in observe mode what it would have done.

#include "kvtgate/outcome_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/gateway_fixture.h"
#include "support/row_name.h"

namespace kvt::gate {
namespace {

using gateway::testing::ReadExample;
using gateway::testing::To;

struct LineCase {
  const char* name;
  const char* mail;
  std::vector<std::string> recipients;
  bool observe;
  const char* line;  // the whole line after "passed on as it came"
};

class OutcomeLines : public gateway::testing::GatewayTest,
                     public ::testing::WithParamInterface<LineCase> {};

TEST_P(OutcomeLines, NameTheDecisionsOwnReason) {
  settings_.observe = GetParam().observe;
  const auto outcome =
      gateway::Route(ReadExample(std::string("mail/") + GetParam().mail),
                     To(GetParam().recipients, "4F2A1C0B9D"), settings_, Context());
  EXPECT_EQ(OutcomeLine("passed on as it came", outcome),
            std::string("passed on as it came") + GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Mail, OutcomeLines,
    ::testing::Values(
        // The module reports the Kalvero users it found after the decision's own line.
        LineCase{"imip for kalvero users", "imip-request.eml",
                 {"anna.berg@acme.example", "jonas.falk@acme.example"}, false,
                 " (converted: iMIP REQUEST as KVT text c:kalbook.kvt to Kalvero agents "
                 "kal-agent@acme.example for anna.berg@acme.example, jonas.falk@acme.example)"},
        LineCase{"observed imip for kalvero users", "imip-request.eml",
                 {"anna.berg@acme.example", "sam.lee@partner.example"}, true,
                 " (observe mode, would have been converted: iMIP REQUEST as KVT text "
                 "c:kalbook.kvt to Kalvero agents kal-agent@acme.example for "
                 "anna.berg@acme.example; as it came to sam.lee@partner.example)"},
        LineCase{"forged organizer", "imip-spoofed-organizer.eml", {"anna.berg@acme.example"},
                 false,
                 " (the From mallory@evil.example is not the ORGANIZER "
                 "of the CANCEL)"},
        LineCase{"observed refusal", "imip-cancel-unauthenticated.eml",
                 {"anna.berg@acme.example"}, true,
                 " (the From is not authenticated: no "
                 "mail.acme.example's dmarc=pass or dkim=pass (header.d) for acme.example and no "
                 "trusted login or sending host)"},
        LineCase{"plain mail", "plain.eml", {"anna.berg@acme.example"}, false,
                 " (no scheduling part)"}),
    kvt::testing::RowName{});

}  // namespace
}  // namespace kvt::gate

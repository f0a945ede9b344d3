/*
 * Checks how AddAgentRouting writes routing into a decomposed message: one KVT_AGENTNAME field for
 * each Kalvero agent that screening listed, each followed by KVT_AGENTRECIPIENT fields for the
 * Recipients that agent serves. The fixture first screens a notice so that agentList_ holds its
 * agents, then routes into a fresh message and returns that message's fields. The cases cover
 * grouping order, case-sensitive agent names, notices without recipients, a failing abbreviation
 * and a failing lookup, the last two set up through platform fault injection.
 */
#include "notice_to_kvt/agent_routing_internal.h"

#include "notice_to_kvt/notice_builder.h"
#include "platform/fault_injection.h"

namespace kvt::testing {
namespace {

class AgentRoutingTest : public NoticeInTest {
 protected:
  // Routing fields of the notice, after screening has listed its agents.
  std::vector<DecomposedField> Route(const NoticeBuilder& notice) {
    // Screening has to come first because it fills agentList_; RouteWithAgents on its own uses
    // whatever list the test left there.
    Screen(notice.note());
    return RouteWithAgents(notice);
  }
  std::vector<DecomposedField> RouteWithAgents(const NoticeBuilder& notice) {
    MessagePtr message = NewDecomposedMessage(0);
    // EXPECT rather than ASSERT, so the fields are still returned and checked when routing reports
    // failure.
    EXPECT_TRUE(AddAgentRouting(notice.note(), agentList_, *message, kApptUnid));
    return message->fields;
  }
};

// Builds the recipient value the routing tests expect: the abbreviated name plus the server, path
// and agent from the shared address book, referring to kApptUnid, with every other field left at
// its default.
PersonValue Routing(std::string name, std::string server, std::string path, std::string agent) {
  PersonValue person;
  person.name = std::move(name);
  person.calendarServer = std::move(server);
  person.calendarPath = std::move(path);
  person.agentName = std::move(agent);
  person.reference = kApptUnid;
  return person;
}

TEST_F(AgentRoutingTest, EachAgentIsFollowedByTheRecipientsItServes) {
  NoticeBuilder notice = BasicNotice("I");
  notice.List("Recipients", {kAnna, kMira, kTomas, kJonas});
  const auto fields = Route(notice);
  // Of Anna, Mira, Tomas and Jonas, Tomas has no agent and is dropped, while Jonas joins Anna
  // under kal-agent even though Mira stands between them in the list.
  EXPECT_EQ(Keywords(fields),
            (std::vector<int32_t>{KVT_AGENTNAME, KVT_AGENTRECIPIENT, KVT_AGENTRECIPIENT,
                                  KVT_AGENTNAME, KVT_AGENTRECIPIENT}));
  EXPECT_EQ(ValuesOf<ValueText>(fields, KVT_AGENTNAME),
            (std::vector<ValueText>{"kal-agent/Calendar/Acme", "kal-research/Calendar/Acme"}));
  EXPECT_EQ(
      ValuesOf<PersonValue>(fields, KVT_AGENTRECIPIENT),
      (std::vector<PersonValue>{
          Routing("Anna Berg/Sales/Acme", "calsrv1", "/users/aberg", "kal-agent/Calendar/Acme"),
          Routing("Jonas Falk/Sales/Acme", "calsrv1", "/users/jfalk", "kal-agent/Calendar/Acme"),
          Routing("Mira Okafor/Research/Acme", "calsrv2", "/users/mokafor",
                  "kal-research/Calendar/Acme")}));
}

TEST_F(AgentRoutingTest, AgentNamesDifferingInCaseAreDifferentAgents) {
  NoticeBuilder notice = BasicNotice("I");
  NameList agents;
  ASSERT_TRUE(NewEmptyNameList(agents));
  // Only an upper-case spelling of kal-agent is listed, so Anna, whose agent is written in lower
  // case, is not matched and the agent name appears alone, keeping its case.
  ASSERT_TRUE(AppendNameListEntry(agents, "CN=KAL-AGENT/OU=Calendar/O=Acme"));
  agentList_ = agents.handle;
  const auto fields = RouteWithAgents(notice);
  EXPECT_EQ(Keywords(fields), std::vector<int32_t>{KVT_AGENTNAME});
  EXPECT_EQ(ValuesOf<ValueText>(fields, KVT_AGENTNAME).at(0), "KAL-AGENT/Calendar/Acme");
}

TEST_F(AgentRoutingTest, WithoutRecipientsOnlyTheAgentsAreNamed) {
  NoticeBuilder notice = BasicNotice("I");
  notice.List("Recipients", {kAnna, kMira});
  Screen(notice.note());
  // Removing Recipients after screening keeps both agents in agentList_ but leaves no one to
  // match, so each agent name stands alone.
  notice.Remove("Recipients");
  EXPECT_EQ(Keywords(RouteWithAgents(notice)),
            (std::vector<int32_t>{KVT_AGENTNAME, KVT_AGENTNAME}));
}

TEST_F(AgentRoutingTest, AnUnreadableRecipientEndsTheScanForEveryLaterAgent) {
  NoticeBuilder notice = BasicNotice("I");
  notice.List("Recipients", {kAnna, kMira});
  Screen(notice.note());
  // The first agent's name is abbreviated first; the second abbreviation reads Anna's entry.
  platform::InjectFault(2, "AbbreviateName");
  // Both agents are still named and the routing still succeeds, but no recipient is written under
  // either agent.
  EXPECT_EQ(Keywords(RouteWithAgents(notice)),
            (std::vector<int32_t>{KVT_AGENTNAME, KVT_AGENTNAME}));
  EXPECT_TRUE(platform::FaultFired());
}

TEST_F(AgentRoutingTest, AFailingLookupFails) {
  NoticeBuilder notice = BasicNotice("I");
  Screen(notice.note());
  // The first lookup fails, and AddAgentRouting must then return false.
  platform::InjectFault(1, "LookupNames");
  MessagePtr message = NewDecomposedMessage(0);
  EXPECT_FALSE(AddAgentRouting(notice.note(), agentList_, *message, kApptUnid));
}

}  // namespace
}  // namespace kvt::testing

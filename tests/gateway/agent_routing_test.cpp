// The routing of a message's Kalvero users to their agents, from the directory's entries.

#include "gateway/agent_routing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvt_format/keyword_table.h"
#include "support/row_name.h"

namespace kvt::gateway::testing {
namespace {

// Every user made here has the same calendar server and path, so rows differ only in name and
// agent, and each expected recipient ends in "at cal1.acme.example".
DirectoryEntry User(std::string name, std::string agent) {
  return {{std::move(name)},
          {{"KalveroAgentName", std::move(agent)},
           {"KalveroCalendarServer", "cal1.acme.example"},
           {"KalveroCalendarPath", "/calendars/acme"}},
          false};
}

// The message's fields, one word each: the sender, an agent's name, a user it serves.
std::string Fields(const DecomposedMessage& message) {
  std::string words;
  for (const DecomposedField& field : message.fields) {
    const auto* person = std::get_if<PersonValue>(&field.value);
    const auto* text = std::get_if<ValueText>(&field.value);
    // The bar goes in before every field after the first, whatever its keyword, so each field of
    // the message takes one slot in the result.
    if (!words.empty()) words += " | ";
    if (field.keyword == KVT_SENDER && person) words += "sender " + std::string(person->name);
    if (field.keyword == KVT_AGENTNAME && text) words += "agent " + std::string(*text);
    if (field.keyword == KVT_AGENTRECIPIENT && person) {
      // A recipient without a calendar server still gets its slot, ending in "at " with nothing
      // after it.
      words += "for " + std::string(person->name) + " at " +
               std::string(person->calendarServer.value_or(ValueText()));
    }
  }
  return words;
}

// One row: the directory entries routed, the agents expected in routing->agents, and the Fields
// text expected of the message afterwards.
struct RoutingCase {
  const char* name;
  std::vector<DirectoryEntry> users;
  std::vector<std::string> agents;
  const char* fields;
};

class AgentRoutingOf : public ::testing::TestWithParam<RoutingCase> {};

TEST_P(AgentRoutingOf, GroupsTheUsersUnderTheirAgentsAfterTheSender) {
  DecomposedMessage message;
  PersonValue sender;
  sender.name = "Lena Hofmann/Sales/Acme";
  ASSERT_TRUE(AddMessageField(message, KVT_SENDER, sender));
  // A routing field the message had is replaced, never kept beside the new ones.
  ASSERT_TRUE(AddMessageField(message, KVT_AGENTNAME, ValueText("old-agent/Calendar/Acme")));
  std::vector<const DirectoryEntry*> users;
  // The pointers refer to the parameter's own entries, which outlive the call.
  for (const DirectoryEntry& user : GetParam().users) users.push_back(&user);
  Failure failure;
  // The expected Fields text starts with the sender and holds no "old-agent", so the sender field
  // stays first while the old agent field gives way to one agent field per agent, each followed by
  // its users.
  const auto routing = RouteToAgents(users, message, 1252, failure);
  ASSERT_TRUE(routing) << FailureText(failure);
  EXPECT_EQ(routing->agents, GetParam().agents);
  EXPECT_EQ(Fields(message), GetParam().fields);
  // One log line per user routed.
  ASSERT_EQ(routing->log.size(), users.size());
  // Each row's first user is Anna, named abbreviated whatever form the directory gives.
  EXPECT_EQ(routing->log.front(), "PXMTA: Kalvero Conversion found kalvero user Anna Berg/Sales/Acme");
}

// The second row shows grouping rather than directory order: Jonas comes under kal-agent before
// kal-north although Bo precedes him. The third shows routing->agents giving the canonical form
// while the message's fields give the abbreviated one.
INSTANTIATE_TEST_SUITE_P(
    Users, AgentRoutingOf,
    ::testing::Values(
        RoutingCase{"one agent for two users",
                    {User("Anna Berg/Sales/Acme", "kal-agent/Calendar/Acme"),
                     User("Jonas Falk/Sales/Acme", "kal-agent/Calendar/Acme")},
                    {"CN=kal-agent/OU=Calendar/O=Acme"},
                    "sender Lena Hofmann/Sales/Acme | agent kal-agent/Calendar/Acme | for Anna "
                    "Berg/Sales/Acme at cal1.acme.example | for Jonas Falk/Sales/Acme at "
                    "cal1.acme.example"},
        RoutingCase{"two agents each with their own users",
                    {User("Anna Berg/Sales/Acme", "kal-agent/Calendar/Acme"),
                     User("Bo Ek/Finance/Acme", "kal-north/Calendar/Acme"),
                     User("Jonas Falk/Sales/Acme", "kal-agent/Calendar/Acme")},
                    {"CN=kal-agent/OU=Calendar/O=Acme", "CN=kal-north/OU=Calendar/O=Acme"},
                    "sender Lena Hofmann/Sales/Acme | agent kal-agent/Calendar/Acme | for Anna "
                    "Berg/Sales/Acme at cal1.acme.example | for Jonas Falk/Sales/Acme at "
                    "cal1.acme.example | agent kal-north/Calendar/Acme | for Bo Ek/Finance/Acme "
                    "at cal1.acme.example"},
        RoutingCase{"an agent named in canonical form is the same agent",
                    {User("CN=Anna Berg/OU=Sales/O=Acme", "CN=kal-agent/OU=Calendar/O=Acme"),
                     User("Jonas Falk/Sales/Acme", "kal-agent/Calendar/Acme")},
                    {"CN=kal-agent/OU=Calendar/O=Acme"},
                    "sender Lena Hofmann/Sales/Acme | agent kal-agent/Calendar/Acme | for Anna "
                    "Berg/Sales/Acme at cal1.acme.example | for Jonas Falk/Sales/Acme at "
                    "cal1.acme.example"}),
    kvt::testing::RowName{});

// The agent name has an empty middle component; routing fails as a whole, leaves the message
// without any field, and the failure text names agent routing.
TEST(AgentRouting, AnAgentNameThatIsNoNameRoutesNobody) {
  DecomposedMessage message;
  const DirectoryEntry user = User("Anna Berg/Sales/Acme", "kal-agent//Acme");
  Failure failure;
  EXPECT_FALSE(RouteToAgents({&user}, message, 1252, failure));
  EXPECT_TRUE(message.fields.empty());
  EXPECT_NE(FailureText(failure).find("agent routing"), std::string::npos) << FailureText(failure);
}

}  // namespace
}  // namespace kvt::gateway::testing

// Recipient screening: who is a Kalvero user, and which agents serve them.

#include <algorithm>
#include <cstdio>

#include "module/notice_to_kvt_fixture.h"
#include "platform/fault_injection.h"

namespace kvt::testing {
namespace {

class ScreeningTest : public NoticeToKvtTest {
 protected:
  struct Outcome {
    bool ok = false;
    std::vector<std::string> recipients;
    std::vector<std::string> agents;
    // Screening carries the outcome code and whether any Kalvero recipient was found.
    Screening screening;
  };
  // Screens a notice with these recipients into two fresh name lists and reads both lists back
  // whatever ScreenRecipients returned, so partial results stay visible.
  static Outcome Screen(const std::vector<std::string>& recipients) {
    NoticeBuilder notice = BasicNotice("I");
    notice.List("Recipients", recipients);
    NameList recipientList;
    NameList agentList;
    EXPECT_TRUE(NewEmptyNameList(recipientList));
    EXPECT_TRUE(NewEmptyNameList(agentList));
    Outcome outcome;
    outcome.ok = ScreenRecipients(notice.note(), recipientList, agentList, outcome.screening);
    outcome.recipients = *NameListEntries(recipientList.handle);
    outcome.agents = *NameListEntries(agentList.handle);
    return outcome;
  }
};

TEST_F(ScreeningTest, RecipientsInOrderAndAgentsOnce) {
  const struct {
    const char* name;
    std::vector<std::string> notice;
    std::vector<std::string> recipients;
    std::vector<std::string> agents;
    uint32_t outcome;
    bool found;
  } cases[] = {
      {"same agent", {kAnna, kJonas}, {kAnna, kJonas}, {kAgent}, 3, true},
      {"same user twice", {kAnna, kAnna}, {kAnna, kAnna}, {kAgent}, 3, true},
      {"two agents",
       {kMira, kAnna, kJonas},
       {kMira, kAnna, kJonas},
       {kResearchAgent, kAgent},
       3,
       true},
      {"kalvero, velto, kalvero",
       {kAnna, kTomas, kMira},
       {kAnna, kMira},
       {kAgent, kResearchAgent},
       4,
       true},
      {"none in the address book", {"CN=Nobody/O=Elsewhere", "Somebody"}, {}, {}, 4, false},
  };
  // Recipients keep notice order and duplicates while each agent is listed once, in order of first
  // need; outcome 3 means every recipient is a Kalvero user and 4 anything less, even none found.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp is called by hand so each case starts from a fresh platform and module state, as
    // separate tests would.
    SetUp();
    const Outcome outcome = Screen(c.notice);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.recipients, c.recipients);
    EXPECT_EQ(outcome.agents, c.agents);
    EXPECT_EQ(outcome.screening.outcome, c.outcome);
    EXPECT_EQ(outcome.screening.kalveroRecipientFound, c.found);
  }
}

TEST_F(ScreeningTest, EachOccurrenceOfAKalveroUserIsLogged) {
  // One line per occurrence, duplicates included; the Velto user kTomas logs nothing.
  Screen({kAnna, kTomas, kAnna});
  EXPECT_EQ(Log(),
            (std::vector<std::string>{kLogPrefix + "found kalvero user Anna Berg/Sales/Acme",
                                      kLogPrefix + "found kalvero user Anna Berg/Sales/Acme"}));
}

TEST_F(ScreeningTest, AgentNamesDifferingInCaseAreTwoAgents) {
  auto book = platform::AddressBook();
  book.push_back(KalveroUser("Ida Sund/Sales/Acme", "KAL-AGENT/Calendar/Acme", "calsrv1", "/u/i"));
  platform::SetAddressBook(book);
  // Agent names are compared exactly, so "kal-agent" and "KAL-AGENT" give two entries.
  EXPECT_EQ(Screen({kAnna, "CN=Ida Sund/OU=Sales/O=Acme"}).agents,
            (std::vector<std::string>{kAgent, "CN=KAL-AGENT/OU=Calendar/O=Acme"}));
}

TEST_F(ScreeningTest, AFailingLookupStopsTheScreeningKeepingWhatWasListed) {
  // With the second lookup failing, only what came before it stays listed: kAnna and her agent.
  platform::InjectFault(2, "LookupNames");
  const Outcome outcome = Screen({kAnna, kMira, kJonas});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.recipients, std::vector<std::string>{kAnna});
  EXPECT_EQ(outcome.agents, std::vector<std::string>{kAgent});
}

TEST_F(ScreeningTest, AFailingLookupMakesTheNoticeOrdinaryMail) {
  NoticeBuilder notice = BasicNotice("I");
  notice.List("Recipients", {kAnna, kMira, kJonas});
  platform::InjectFault(2, "LookupNames");
  // The driver treats a failed screening as ordinary mail.
  EXPECT_EQ(Convert(notice), 2u);
  EXPECT_TRUE(Mail().empty());
}

// The list handed back to the host is a platform name list: 65535 bytes at most.
TEST_F(ScreeningTest, MoreKalveroRecipientsThanANameListHoldsMakeTheNoticeOrdinaryMail) {
  auto book = platform::AddressBook();
  std::vector<std::string> recipients;
  for (int i = 0; i < 2200; ++i) {  // 31 bytes each in the list: 2114 fit
    char name[40];
    std::snprintf(name, sizeof name, "Member %04d/Sales/Acme", i);
    book.push_back(KalveroUser(name, "kal-agent/Calendar/Acme", "calsrv1", "/users/m"));
    // The first 11 characters of the name are "Member " and the four digits, so each recipient
    // matches one added user.
    recipients.push_back("CN=" + std::string(name, 11) + "/OU=Sales/O=Acme");
  }
  platform::SetAddressBook(book);
  NoticeBuilder notice = BasicNotice("I");
  notice.List("Recipients", recipients);
  // 2200 entries exceed what fits, and the overflow is reported instead of cutting the list:
  // result 2, no mail, and a log line naming the limit.
  EXPECT_EQ(Convert(notice), 2u);
  EXPECT_TRUE(Mail().empty());
  const auto log = Log();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      kLogPrefix + "kalvero recipient list exceeds the platform's 65535-byte "
                                   "limit of a name list"),
            log.end());
}

// Names outside ASCII are looked up in the address book's own character set.
TEST_F(ScreeningTest, NamesBeyondAsciiAreFound) {
  auto book = platform::AddressBook();
  // The user's name holds bytes outside ASCII; screening must still find it, hand back the name
  // unchanged and give outcome 3.
  book.push_back(KalveroUser("J\xC3\xBCrgen Wei\xC3\x9F/Sales/Acme", "kal-agent/Calendar/Acme",
                             "calsrv1", "/users/jweiss"));
  platform::SetAddressBook(book);
  const std::string juergen = "CN=J\xC3\xBCrgen Wei\xC3\x9F/OU=Sales/O=Acme";
  const Outcome outcome = Screen({juergen});
  EXPECT_EQ(outcome.recipients, std::vector<std::string>{juergen});
  EXPECT_EQ(outcome.screening.outcome, 3u);
}

}  // namespace
}  // namespace kvt::testing

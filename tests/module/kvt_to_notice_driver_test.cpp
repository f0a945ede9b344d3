// Kal21KvtToMeetingNotice's driver end to end: a mail note carrying a KVT text becomes a
// meeting notice, with its result, its log lines and its further repeat ids.

#include <cmath>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "module/kvt_to_notice_driver.h"
#include "module/kvt_to_notice_host.h"
#include "module/module_state.h"
#include "kvt_format/keyword_table.h"
#include "platform/velto_api.h"
#include "support/notice_view.h"

namespace kvt::testing {
namespace {

using Json = nlohmann::json;
using Lines = std::vector<std::string>;

constexpr const char* kSetUpLine = "PXMTA: Kalvero Conversion Release 1.0 running";
constexpr const char* kConverted =
    "PXMTA: Kalvero Conversion successfully converted scheduling message to a meeting notice";
constexpr const char* kSentAsMail =
    "PXMTA: Kalvero Conversion identifying scheduling message to be sent as an email message";

class KvtToNoticeDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetPlatform();
    ResetModuleStateForTesting();
    platform::SetServerTimeZone("Europe/Berlin");
  }
  uint32_t Convert(std::string_view kvtText, int32_t logLevel = 1) {
    mail_ = MakeIncomingMail(kvtText);
    return KvtToMeetingNotice(mail_.attachmentValue, 0, mail_.note, mail_.database, logLevel);
  }
  NoticeView View() const { return NoticeView(mail_.note); }
  static Lines Log() { return platform::ServerLogLines(); }
  // The REPEATIDS entries, checked to be distinct identifier texts.
  std::size_t RepeatIdCount() const {
    const Json ids = View().Value("REPEATIDS");
    if (ids.is_null()) return 0;
    std::set<std::string> distinct;
    for (const auto& id : ids) {
      const std::string text = id.get<std::string>();
      EXPECT_EQ(text.size(), 32u);
      EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;
      distinct.insert(text);
    }
    EXPECT_EQ(distinct.size(), ids.size());
    return ids.size();
  }

  IncomingMail mail_;
};

TEST_F(KvtToNoticeDriverTest, InvitationBecomesAMeetingNotice) {
  const std::string text =
      Invitation({"Anna Berg/Sales/Acme", "Karl Lind"},
                 {{KVT_EVENTATTENDEE, PersonText("Bo Ek/Finance/Acme", 0, 0x100, 2)}})
          .str();
  ASSERT_EQ(Convert(text), 0u);
  const NoticeView view = View();
  EXPECT_EQ(view.Value("Form"), "Notice");
  EXPECT_EQ(view.Value("NoticeType"), "I");
  EXPECT_EQ(view.Value("Principal"), "Karl Lind");
  EXPECT_EQ(view.Value("Chair"), "Karl Lind");
  EXPECT_EQ(view.Value("Topic"), "Quarterly review");
  EXPECT_EQ(view.Value("StartDateTime"), "2026-12-15T10:00:00+01:00");
  EXPECT_EQ(view.Value("EndDateTime"), "2026-12-15T11:30:00+01:00");
  EXPECT_EQ(view.Value("RequiredAttendees"), Json::array({"CN=Anna Berg/OU=Sales/O=Acme"}));
  EXPECT_EQ(view.Value("OptionalAttendees"), Json::array({"CN=Bo Ek/OU=Finance/O=Acme"}));
  EXPECT_EQ(view.Value("SequenceNum"), 0);
  EXPECT_EQ(view.Count("$FILE"), 1) << "the attachment stays";
  EXPECT_EQ(Log(), (Lines{kSetUpLine, kConverted}));
}

TEST_F(KvtToNoticeDriverTest, RepliesOfEveryKind) {
  struct Case {
    int32_t type;
    const char* letter;
    const char* reasonItem;
  };
  const std::string answered = "00258EC900376F6800258ED000342F60";
  for (const Case c : {Case{9, "A", "Reason"}, Case{10, "R", "Reason"}, Case{11, "D", "DELEGEE"},
                       Case{13, "P", "Reason"}}) {
    SetUp();
    KvtText text(c.type);
    text.Field(KVT_SENDER, PersonText("Karl Lind")).Field(KVT_RESPONSE, "Eva Holm");
    text.Item(1)
        .Field(KVT_EVENTDATETIME, KvtDateTime(2026, 12, 17, 10, 30))
        .Field(KVT_EVENTDURATION, "60")
        .Field(KVT_MSGSTAGE, "4")
        .Field(KVT_EVENTATTENDEE, PersonText("z:velto tracking#:00258ec900376f6800258ed000342f60", 4));
    ASSERT_EQ(Convert(text.str()), 0u) << c.type;
    const NoticeView view = View();
    EXPECT_EQ(view.Value("NoticeType"), c.letter);
    EXPECT_EQ(view.Value(c.reasonItem), "Eva Holm");
    // A delegation is no answer to the notice: it refers to nothing.
    EXPECT_EQ(view.Values("$REF"),
              c.type == 11 ? std::vector<Json>{} : std::vector{Json::array({answered})});
    EXPECT_EQ(view.Value("SequenceNum"), c.type == 9 || c.type == 10 ? 12 : 4);
    EXPECT_FALSE(view.Has("$NoPurge"));
  }
}

TEST_F(KvtToNoticeDriverTest, CounterProposalKeepsTheScheduledStart) {
  KvtText text(12);
  text.Field(KVT_SENDER, PersonText("Karl Lind"));
  text.Item(1)
      .Field(KVT_EVENTUNIQUEID, UniqueIdText("Anna Berg/Sales/Acme", 2026, 12, 10, 11, 5, 30,
                                             KvtDateTime(2026, 12, 17, 10, 30)))
      .Field(KVT_EVENTDATETIME, KvtDateTime(2026, 12, 17, 11, 30))
      .Field(KVT_EVENTDURATION, "60");
  ASSERT_EQ(Convert(text.str()), 0u);
  const NoticeView view = View();
  EXPECT_EQ(view.Value("NoticeType"), "T");
  EXPECT_EQ(view.Value("NewDate"), "2026-12-17T11:30:00+01:00");
  EXPECT_EQ(view.Value("StartDateTime"), "2026-12-17T10:30:00+01:00");
  EXPECT_EQ(view.Value("EndDateTime"), "2026-12-17T11:30:00+01:00");
  EXPECT_EQ(view.Type("NewTimeRange"), "timelist");
}

TEST_F(KvtToNoticeDriverTest, CounterProposalWithoutUniqueIdIsNotConverted) {
  KvtText text(12);
  text.Field(KVT_SENDER, PersonText("Karl Lind"));
  text.Item(1).Field(KVT_EVENTDATETIME, KvtDateTime(2026, 12, 17, 11, 30));
  EXPECT_EQ(Convert(text.str()), 2u);
  EXPECT_FALSE(View().Has("StartDateTime"));
}

TEST_F(KvtToNoticeDriverTest, LogLinesByLevel) {
  struct Case {
    int32_t level;
    bool readable;
    Lines log;
  };
  const std::string good = Invitation({"Anna Berg"}).str();
  const std::string bad = "0::0|1|400158896\r\n2::33\r\n";
  const std::string msgType0 =
      "PXMTA: Kalvero Conversion processing message with MsgType field value of 0";
  const std::string decomposeFailed = "PXMTA: Kalvero Conversion error detected in KvtDecomposeKvt";
  for (const Case& c : {
           Case{0, true, {kSetUpLine}},
           Case{1, true, {kSetUpLine, kConverted}},
           Case{3, true, {kSetUpLine, msgType0, kConverted}},
           Case{0, false, {kSetUpLine}},
           Case{2, false, {kSetUpLine, kSentAsMail}},
           Case{3, false, {kSetUpLine, decomposeFailed, kSentAsMail}},
       }) {
    SetUp();
    EXPECT_EQ(Convert(c.readable ? good : bad, c.level), c.readable ? 0u : 2u);
    EXPECT_EQ(Log(), c.log) << "level " << c.level << (c.readable ? " readable" : " unreadable");
  }
}

// A message without an item has no meeting: no time, no chair, no attendee. It goes out as
// mail, and nothing is written into the note.
TEST_F(KvtToNoticeDriverTest, AMessageWithoutAnItemIsSentAsMail) {
  const std::string invitation = Invitation({"Anna Berg"}).str();
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"only the stamp line", "0::0|1|400158896\r\n"},
      {"message fields only", KvtText(0).Field(KVT_SENDER, PersonText("Karl Lind")).str()},
      {"cut before the first item", invitation.substr(0, invitation.find("\r\n20::") + 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EXPECT_EQ(Convert(c.text, 3), 2u);
    EXPECT_EQ(Log(), (Lines{kSetUpLine,
                            "PXMTA: Kalvero Conversion error detected in KvtDecomposeKvt: the "
                            "message has no item",
                            kSentAsMail}));
    EXPECT_FALSE(View().Has("Form"));
    EXPECT_FALSE(View().Has("NoticeType"));
  }
}

TEST_F(KvtToNoticeDriverTest, RefusedMessageTypeKeepsWhatWasWritten) {
  KvtText text(4);
  text.Field(KVT_SENDER, PersonText("Karl Lind"));
  text.Item(1).Field(KVT_BODY, "Review");
  EXPECT_EQ(Convert(text.str(), 3), 2u);
  EXPECT_EQ(Log(), (Lines{kSetUpLine,
                          "PXMTA: Kalvero Conversion processing message with MsgType field value of 4",
                          "PXMTA: Kalvero Conversion error detected in KvtDecomposedToNoticeWorker",
                          kSentAsMail}));
  EXPECT_EQ(View().Value("Form"), "Notice");
  EXPECT_FALSE(View().Has("NoticeType"));
}

TEST_F(KvtToNoticeDriverTest, AnAttachmentObjectThatCannotBeReadIsSentAsMail) {
  mail_ = MakeIncomingMail(Invitation({}).str());
  // A second mail's attachment refers to an object of the first database only.
  platform::DbHandle otherDatabase = 0;
  ASSERT_EQ(platform::CreateDatabase(otherDatabase), platform::kOk);
  EXPECT_EQ(KvtToMeetingNotice(mail_.attachmentValue, 0, mail_.note, otherDatabase, 3), 2u);
  EXPECT_EQ(Log(), (Lines{kSetUpLine,
                          "PXMTA: Kalvero Conversion error from velto function call VDBDbReadObject",
                          kSentAsMail}));
  EXPECT_FALSE(View().Has("Form"));
}

TEST_F(KvtToNoticeDriverTest, AttachmentValueOutsideItsBlockIsNotRead) {
  mail_ = MakeIncomingMail(Invitation({}).str());
  const uint32_t size = platform::MemorySize(mail_.attachmentValue);
  EXPECT_EQ(KvtToMeetingNotice(mail_.attachmentValue, static_cast<uint16_t>(size - 7), mail_.note,
                               mail_.database, 1),
            2u);
  EXPECT_EQ(KvtToMeetingNotice(0xDEAD, 0, mail_.note, mail_.database, 1), 2u);
  EXPECT_EQ(KvtToMeetingNotice(mail_.attachmentValue, 0, mail_.note, mail_.database, 1), 0u);
}

TEST_F(KvtToNoticeDriverTest, AFiveKilobyteInvitationKeepsAllItsAttendees) {
  std::vector<std::string> attendees;
  for (int i = 0; i < 120; ++i) attendees.push_back("Attendee " + std::to_string(i) + "/Sales/Acme");
  const std::string text = Invitation(attendees).str();
  ASSERT_GT(text.size(), 5000u);
  ASSERT_EQ(Convert(text), 0u);
  const Json listed = View().Value("RequiredAttendees");
  ASSERT_EQ(listed.size(), 120u);
  EXPECT_EQ(listed.back(), "CN=Attendee 119/OU=Sales/O=Acme");
  EXPECT_EQ(View().Value("SequenceNum"), 0) << "fields after the attendees arrive too";
}

TEST_F(KvtToNoticeDriverTest, TheTextEndsAtItsFirstNulByte) {
  const std::string text = Invitation({"Anna Berg"}).str() + std::string(1, '\0') + "2::33\r\n";
  EXPECT_EQ(Convert(text), 0u);
}

TEST_F(KvtToNoticeDriverTest, RepeatRuleGetsOneFurtherIdPerRepetition) {
  struct Case {
    const char* rule;  // start|until|how|count|forUnit|weekends|unit|interval|adjust
    std::size_t ids;
  };
  const std::string start = KvtDateTime(2027, 1, 5, 9, 0);
  const std::string until = KvtDateTime(2027, 3, 30, 9, 0);
  for (const Case c : {Case{"1|3|1|0|1|0|2", 3}, Case{"0|3|1|0|1|0|2", 2}, Case{"1|0|1|0|1|0|2", 0},
                       Case{"1|1|1|0|0|0|0", 1}}) {
    SetUp();
    const std::string rule = start + "|" + until + "|" + c.rule;
    ASSERT_EQ(Convert(Invitation({"Anna Berg"}, {{KVT_REPEATALGORITHM, rule}}).str()), 0u);
    EXPECT_EQ(View().Value("KalRepeat"), "1");
    EXPECT_EQ(RepeatIdCount(), c.ids) << c.rule;
  }
}

TEST_F(KvtToNoticeDriverTest, RepeatForCountsUpwardsAsANumber) {
  struct Case {
    bool kalRepeat;
    double repeatFor;  // NaN: no RepeatFor item
    std::size_t ids;
  };
  // A RepeatFor beyond what a rule can count did not come from a rule: held at 65535.
  for (const Case c : {Case{true, 2.5, 3}, Case{true, 0, 0}, Case{true, -4, 0},
                       Case{true, std::nan(""), 0}, Case{false, 3, 0}, Case{true, 1e9, 65535}}) {
    SetUp();
    mail_ = MakeIncomingMail(Invitation({"Anna Berg"}).str());
    if (c.kalRepeat) {
      ASSERT_EQ(platform::WriteTextItem(mail_.note, "KalRepeat", "1"), platform::kOk);
    }
    if (!std::isnan(c.repeatFor)) {
      ASSERT_EQ(platform::WriteNumberItem(mail_.note, "RepeatFor", c.repeatFor), platform::kOk);
    }
    ASSERT_EQ(KvtToMeetingNotice(mail_.attachmentValue, 0, mail_.note, mail_.database, 1), 0u);
    EXPECT_EQ(RepeatIdCount(), c.ids) << c.repeatFor;
  }
}

TEST_F(KvtToNoticeDriverTest, ListedDatesGetOneIdEach) {
  const std::string dates =
      KvtDateTime(2027, 1, 12, 13, 0) + "|" + KvtDateTime(2027, 1, 12, 15, 0) + "|" +
      KvtDateTime(2027, 2, 9, 13, 0) + "|" + KvtDateTime(2027, 2, 9, 15, 0);
  ASSERT_EQ(Convert(Invitation({"Anna Berg"}, {{KVT_REPEATCUSTOM, dates}}).str()), 0u);
  EXPECT_EQ(RepeatIdCount(), 2u);
  EXPECT_EQ(View().Value("RepeatStartDate"), "2027-01-12T13:00:00+01:00");
  EXPECT_EQ(View().Value("RepeatUntil"), "2027-02-09T13:00:00+01:00");
  EXPECT_FALSE(View().Has("KalRepeat"));
}

TEST_F(KvtToNoticeDriverTest, SetUpRunsAtTheFirstCallOnly) {
  platform::SetConfigValue("pxmta_kalattendee", "0");
  KvtText reply(9);
  reply.Field(KVT_SENDER, PersonText("Karl Lind"));
  reply.Item(1).Field(KVT_EVENTATTENDEE,
                      PersonText("z:velto tracking#:00258ec900376f6800258ed000342f60", 4));
  ASSERT_EQ(Convert(reply.str(), 0), 0u);
  EXPECT_TRUE(State().setupDone);
  EXPECT_FALSE(State().settings.trackingAttendee);
  EXPECT_EQ(View().Values("$REF"), std::vector{Json::array({"00000000000000000000000000000000"})})
      << "with the flag off the tracking attendee is not read";
  ASSERT_EQ(Convert(reply.str(), 1), 0u);
  EXPECT_EQ(Log(), (Lines{kSetUpLine, kConverted}));
}

}  // namespace
}  // namespace kvt::testing

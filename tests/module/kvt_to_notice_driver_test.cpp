// Kal21KvtToMeetingNotice's driver end to end: a mail note carrying a KVT text becomes a
// meeting notice, with its result, its log lines and its further repeat ids.

#include "module/kvt_to_notice_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "kvt_format/keyword_table.h"
#include "module/kvt_to_notice_host.h"
#include "module/module_state.h"
#include "platform/velto_api.h"
#include "support/notice_view.h"
#include "support/row_name.h"

namespace kvt::testing {
namespace {

using Json = nlohmann::json;
using Lines = std::vector<std::string>;

// Logged by the module's set-up on its first call, at every log level these tests use, level 0
// included, and not on later calls.
constexpr const char* kSetUpLine = "PXMTA: Kalvero Conversion Release 1.0 running";
// Logged after a successful conversion from level 1 up; at level 0 a converted message leaves only
// the set-up line.
constexpr const char* kConverted =
    "PXMTA: Kalvero Conversion successfully converted scheduling message to a meeting notice";
// Logged at levels 2 and 3 for a message that is not converted; at level 3 an error line comes
// before it and a reason line after it.
constexpr const char* kSentAsMail =
    "PXMTA: Kalvero Conversion identifying scheduling message to be sent as an email message";

// Each test starts from a fresh platform and module state, so set-up runs again and the server log
// starts empty; Berlin in December is at +01:00, the offset every expected date-time carries.
class KvtToNoticeDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetPlatform();
    ResetModuleStateForTesting();
    platform::SetServerTimeZone("Europe/Berlin");
  }
  // Keeps the new mail in mail_ so View() reads this call's note afterwards; the second argument
  // is an offset into the attachment block, and 0 reads from its start.
  uint32_t Convert(std::string_view kvtText, int32_t logLevel = 1) {
    mail_ = MakeIncomingMail(kvtText);
    return KvtToMeetingNotice(mail_.attachmentValue, 0, mail_.note, mail_.database, logLevel);
  }
  NoticeView View() const { return NoticeView(mail_.note); }
  static Lines Log() { return platform::ServerLogLines(); }
  // The REPEATIDS entries, checked to be distinct identifier texts.
  std::size_t RepeatIdCount() const {
    const Json ids = View().Value("REPEATIDS");
    // An absent REPEATIDS item counts as zero ids and is not a failure.
    if (ids.is_null()) return 0;
    std::set<std::string> distinct;
    for (const auto& id : ids) {
      const std::string text = id.get<std::string>();
      // Each id must be exactly 32 uppercase hexadecimal characters; a lowercase letter would be
      // found by find_first_not_of.
      EXPECT_EQ(text.size(), 32u);
      EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;
      distinct.insert(text);
    }
    // A duplicate would make the set smaller than the list, so equal sizes show that all ids
    // differ.
    EXPECT_EQ(distinct.size(), ids.size());
    return ids.size();
  }

  // The mail of the latest conversion, kept so the note can still be read after the call.
  IncomingMail mail_;
};

// Karl Lind is both the sender and a listed attendee; he becomes principal and chair and appears
// in neither attendee list, and Bo Ek, whose only difference from the other attendees is flags
// 0x100, lands among the optional attendees.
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
  // A 10:00 start plus the 90-minute duration gives an 11:30 end, also at +01:00.
  EXPECT_EQ(view.Value("EndDateTime"), "2026-12-15T11:30:00+01:00");
  // A name given as A/B/C comes back with the labels CN=, OU= and O= before its parts.
  EXPECT_EQ(view.Value("RequiredAttendees"), Json::array({"CN=Anna Berg/OU=Sales/O=Acme"}));
  EXPECT_EQ(view.Value("OptionalAttendees"), Json::array({"CN=Bo Ek/OU=Finance/O=Acme"}));
  EXPECT_EQ(view.Value("SequenceNum"), 0);
  EXPECT_EQ(view.Count("$FILE"), 1) << "the attachment stays";
  // At log level 1 a conversion logs only the set-up line and the success line.
  EXPECT_EQ(Log(), (Lines{kSetUpLine, kConverted}));
}

// One reply kind: its KVT message type, the NoticeType letter it must produce, and the item that
// must hold the response text.
struct ReplyCase {
  const char* name;
  int32_t type;
  const char* letter;
  const char* reasonItem;
};

class ReplyTest : public KvtToNoticeDriverTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, BecomesANoticeOfItsKind) {
  const ReplyCase& c = GetParam();
  // The tracking attendee's id below in uppercase; every reply but a delegation must refer to it
  // in $REF.
  const std::string answered = "00258EC900376F6800258ED000342F60";
  KvtText text(c.type);
  text.Field(KVT_SENDER, PersonText("Karl Lind")).Field(KVT_RESPONSE, "Eva Holm");
  text.Item(1)
      .Field(KVT_EVENTDATETIME, KvtDateTime(2026, 12, 17, 10, 30))
      .Field(KVT_EVENTDURATION, "60")
      .Field(KVT_MSGSTAGE, "4")
      .Field(KVT_EVENTATTENDEE,
             PersonText("z:velto tracking#:00258ec900376f6800258ed000342f60", 4));
  ASSERT_EQ(Convert(text.str()), 0u);
  const NoticeView view = View();
  EXPECT_EQ(view.Value("NoticeType"), c.letter);
  EXPECT_EQ(view.Value(c.reasonItem), "Eva Holm");
  // A delegation is no answer to the notice: it refers to nothing.
  EXPECT_EQ(view.Values("$REF"),
            c.type == 11 ? std::vector<Json>{} : std::vector{Json::array({answered})});
  // Types 9 and 10 expect a sequence number of 12; types 11 and 13 expect 4, the KVT_MSGSTAGE
  // given above.
  EXPECT_EQ(view.Value("SequenceNum"), c.type == 9 || c.type == 10 ? 12 : 4);
  // No reply kind writes $NoPurge.
  EXPECT_FALSE(view.Has("$NoPurge"));
}

INSTANTIATE_TEST_SUITE_P(EveryKind, ReplyTest,
                         ::testing::Values(ReplyCase{"accepted", 9, "A", "Reason"},
                                           ReplyCase{"declined", 10, "R", "Reason"},
                                           ReplyCase{"delegated", 11, "D", "DELEGEE"},
                                           ReplyCase{"proposal", 13, "P", "Reason"}),
                         RowName());

// The unique id carries the first-scheduled start, 10:30, while the item's date-time, 11:30, is
// the proposed one: NewDate gets 11:30, StartDateTime keeps 10:30, and the 60-minute duration ends
// it at 11:30.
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

// Without a KVT_EVENTUNIQUEID there is no first start to keep, so the call returns 2 and writes no
// StartDateTime.
TEST_F(KvtToNoticeDriverTest, CounterProposalWithoutUniqueIdIsNotConverted) {
  KvtText text(12);
  text.Field(KVT_SENDER, PersonText("Karl Lind"));
  text.Item(1).Field(KVT_EVENTDATETIME, KvtDateTime(2026, 12, 17, 11, 30));
  EXPECT_EQ(Convert(text.str()), 2u);
  EXPECT_FALSE(View().Has("StartDateTime"));
}

// The 1-based line of the text on which the text first stands.
int LineOf(const std::string& text, const std::string& part) {
  const auto at = text.find(part);
  EXPECT_NE(at, std::string::npos) << part;
  // Counts the newlines before the first match and adds one; a match on the third line has two
  // newlines before it and gives 3.
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
}

// At level 3 the failure record names the step, the field, the line on which the rejected
// date-time value stands, and the reason.
TEST_F(KvtToNoticeDriverTest, AFieldThatCannotBeWrittenIsNamedWithItsLine) {
  KvtText text(12);
  text.Field(KVT_SENDER, PersonText("Karl Lind"));
  text.Item(1).Field(KVT_EVENTDATETIME, KvtDateTime(2026, 12, 17, 11, 30));
  const std::string kvt = text.str();
  EXPECT_EQ(Convert(kvt, 3), 2u);
  // The failure record outlives the call in the module state, so it can be read after Convert
  // returns.
  const Failure& failure = State().lastFailure;
  EXPECT_EQ(failure.step, "KvtInvitationAddField");
  EXPECT_EQ(failure.subject, "KVT_EVENTDATETIME");
  EXPECT_EQ(failure.line, LineOf(kvt, KvtDateTime(2026, 12, 17, 11, 30)));
  EXPECT_EQ(failure.reason, "the item has no KVT_EVENTUNIQUEID to give the first start");
  // The reason line is the last log line, and the sent-as-mail line comes just before it.
  EXPECT_EQ(Log().back(), "PXMTA: Kalvero Conversion reason: " + FailureText(failure));
  EXPECT_EQ(Log().at(Log().size() - 2), kSentAsMail);

  // The next call starts without it, and a conversion leaves none.
  EXPECT_EQ(Convert(Invitation({"Anna Berg"}).str()), 0u);
  EXPECT_TRUE(State().lastFailure.empty());
}

struct LogCase {
  const char* name;
  int32_t level;
  bool readable;
  Lines log;
};

class LogLinesTest : public KvtToNoticeDriverTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(LogLinesTest, ByLevel) {
  const LogCase& c = GetParam();
  const std::string good = Invitation({"Anna Berg"}).str();
  // A stamp line followed by KVT_TYPE 33, outside 0 to 32, so decomposition fails and the call
  // returns 2.
  const std::string bad = "0::0|1|400158896\r\n2::33\r\n";
  EXPECT_EQ(Convert(c.readable ? good : bad, c.level), c.readable ? 0u : 2u);
  EXPECT_EQ(Log(), c.log);
}

// Logged only at level 3, naming the message's type, and only when the text decomposes.
const std::string kMsgType0 =
    "PXMTA: Kalvero Conversion processing message with MsgType field value of 0";
// Logged at level 3 when the text cannot be decomposed.
const std::string kDecomposeFailed = "PXMTA: Kalvero Conversion error detected in KvtDecomposeKvt";
// The reason names the step, the field and the line; here the KVT_TYPE line is the second line of
// the text.
const std::string kReadReason =
    "PXMTA: Kalvero Conversion reason: KVT_TYPE value 33 is outside 0 to 32 (KvtDecomposeKvt, "
    "KVT_TYPE, line 2)";

// Level 0 logs only the set-up line either way; level 1 adds the success line; level 2 adds the
// sent-as-mail line on failure; level 3 adds the type line on success and the error and reason
// lines on failure.
INSTANTIATE_TEST_SUITE_P(
    Levels, LogLinesTest,
    ::testing::Values(LogCase{"readable at 0", 0, true, {kSetUpLine}},
                      LogCase{"readable at 1", 1, true, {kSetUpLine, kConverted}},
                      LogCase{"readable at 3", 3, true, {kSetUpLine, kMsgType0, kConverted}},
                      LogCase{"unreadable at 0", 0, false, {kSetUpLine}},
                      LogCase{"unreadable at 2", 2, false, {kSetUpLine, kSentAsMail}},
                      LogCase{"unreadable at 3",
                              3,
                              false,
                              {kSetUpLine, kDecomposeFailed, kSentAsMail, kReadReason}}),
    RowName());

struct ItemlessCase {
  const char* name;
  std::string text;
};

class ItemlessMessageTest : public KvtToNoticeDriverTest,
                            public ::testing::WithParamInterface<ItemlessCase> {};

// A message without an item has no meeting: no time, no chair, no attendee. It goes out as
// mail, and nothing is written into the note.
TEST_P(ItemlessMessageTest, IsSentAsMail) {
  // Level 3, so the error line and the reason line appear as well.
  EXPECT_EQ(Convert(GetParam().text, 3), 2u);
  EXPECT_EQ(Log(), (Lines{kSetUpLine, "PXMTA: Kalvero Conversion error detected in KvtDecomposeKvt",
                          kSentAsMail,
                          "PXMTA: Kalvero Conversion reason: the message has no item "
                          "(KvtDecomposeKvt)"}));
  EXPECT_FALSE(View().Has("Form"));
  EXPECT_FALSE(View().Has("NoticeType"));
}

std::vector<ItemlessCase> ItemlessCases() {
  const std::string invitation = Invitation({"Anna Berg"}).str();
  return {
      {"only the stamp line", "0::0|1|400158896\r\n"},
      {"message fields only", KvtText(0).Field(KVT_SENDER, PersonText("Karl Lind")).str()},
      {"cut before the first item", invitation.substr(0, invitation.find("\r\n20::") + 2)},
  };
}

INSTANTIATE_TEST_SUITE_P(Messages, ItemlessMessageTest, ::testing::ValuesIn(ItemlessCases()),
                         RowName());

// Type 4 decomposes, so the worker starts writing the note, Form is already Notice, before it
// refuses the type; what it wrote stays, and no NoticeType is written.
TEST_F(KvtToNoticeDriverTest, RefusedMessageTypeKeepsWhatWasWritten) {
  KvtText text(4);
  text.Field(KVT_SENDER, PersonText("Karl Lind"));
  text.Item(1).Field(KVT_BODY, "Review");
  EXPECT_EQ(Convert(text.str(), 3), 2u);
  EXPECT_EQ(
      Log(),
      (Lines{kSetUpLine,
             "PXMTA: Kalvero Conversion processing message with MsgType field value of 4",
             "PXMTA: Kalvero Conversion error detected in KvtDecomposedToNoticeWorker", kSentAsMail,
             "PXMTA: Kalvero Conversion reason: a KVT message of type 4 cannot become "
             "a meeting notice (KvtDecomposedToNoticeWorker, KVT_TYPE, line 4)"}));
  EXPECT_EQ(View().Value("Form"), "Notice");
  EXPECT_FALSE(View().Has("NoticeType"));
}

TEST_F(KvtToNoticeDriverTest, AnAttachmentObjectThatCannotBeReadIsSentAsMail) {
  mail_ = MakeIncomingMail(Invitation({}).str());
  // A second mail's attachment refers to an object of the first database only.
  platform::DbHandle otherDatabase = 0;
  ASSERT_EQ(platform::CreateDatabase(otherDatabase), platform::kOk);
  // The note comes with a database that does not hold the stored object, so reading the attachment
  // fails in VDBDbReadObject and the note gets no Form.
  EXPECT_EQ(KvtToMeetingNotice(mail_.attachmentValue, 0, mail_.note, otherDatabase, 3), 2u);
  EXPECT_EQ(
      Log(),
      (Lines{kSetUpLine, "PXMTA: Kalvero Conversion error from velto function call VDBDbReadObject",
             kSentAsMail,
             "PXMTA: Kalvero Conversion reason: the attached KVT text cannot be read: "
             "object not found (VDBDbReadObject, $FILE)"}));
  EXPECT_FALSE(View().Has("Form"));
}

TEST_F(KvtToNoticeDriverTest, AttachmentValueOutsideItsBlockIsNotRead) {
  mail_ = MakeIncomingMail(Invitation({}).str());
  const uint32_t size = platform::MemorySize(mail_.attachmentValue);
  // An offset within 7 bytes of the block's end is refused with 2.
  EXPECT_EQ(KvtToMeetingNotice(mail_.attachmentValue, static_cast<uint16_t>(size - 7), mail_.note,
                               mail_.database, 1),
            2u);
  // A made-up handle in place of the attachment block is refused as well.
  EXPECT_EQ(KvtToMeetingNotice(0xDEAD, 0, mail_.note, mail_.database, 1), 2u);
  // The same mail with offset 0 still converts, so the two refusals left it untouched.
  EXPECT_EQ(KvtToMeetingNotice(mail_.attachmentValue, 0, mail_.note, mail_.database, 1), 0u);
}

// 120 attendees push the text past 5000 bytes; KVT_MSGSTAGE is written after the attendees, so a
// SequenceNum of 0 shows reading went past them.
TEST_F(KvtToNoticeDriverTest, AFiveKilobyteInvitationKeepsAllItsAttendees) {
  std::vector<std::string> attendees;
  for (int i = 0; i < 120; ++i)
    attendees.push_back("Attendee " + std::to_string(i) + "/Sales/Acme");
  const std::string text = Invitation(attendees).str();
  ASSERT_GT(text.size(), 5000u);
  ASSERT_EQ(Convert(text), 0u);
  const Json listed = View().Value("RequiredAttendees");
  ASSERT_EQ(listed.size(), 120u);
  EXPECT_EQ(listed.back(), "CN=Attendee 119/OU=Sales/O=Acme");
  EXPECT_EQ(View().Value("SequenceNum"), 0) << "fields after the attendees arrive too";
}

// A KVT_TYPE 33 line that would fail on its own follows the NUL byte; the call still converts, so
// nothing after the NUL is read.
TEST_F(KvtToNoticeDriverTest, TheTextEndsAtItsFirstNulByte) {
  const std::string text = Invitation({"Anna Berg"}).str() + std::string(1, '\0') + "2::33\r\n";
  EXPECT_EQ(Convert(text), 0u);
}

struct RuleIdsCase {
  const char* name;
  const char* rule;  // how|count|forUnit|weekends|unit|interval|adjust
  std::size_t ids;
};

class RepeatRuleIdsTest : public KvtToNoticeDriverTest,
                          public ::testing::WithParamInterface<RuleIdsCase> {};

// The rule is the start and the until date-time, then the seven fields of the case joined by bars.
TEST_P(RepeatRuleIdsTest, OneFurtherIdPerRepetition) {
  const std::string start = KvtDateTime(2027, 1, 5, 9, 0);
  const std::string until = KvtDateTime(2027, 3, 30, 9, 0);
  const std::string rule = start + "|" + until + "|" + GetParam().rule;
  ASSERT_EQ(Convert(Invitation({"Anna Berg"}, {{KVT_REPEATALGORITHM, rule}}).str()), 0u);
  EXPECT_EQ(View().Value("KalRepeat"), "1");
  EXPECT_EQ(RepeatIdCount(), GetParam().ids);
}

// With how 1 the count gives the ids: 3 gives 3, 0 gives none and 1 gives 1; with how 0 the rule
// runs to 30 March and gives 2.
INSTANTIATE_TEST_SUITE_P(Rules, RepeatRuleIdsTest,
                         ::testing::Values(RuleIdsCase{"three times", "1|3|1|0|1|0|2", 3},
                                           RuleIdsCase{"until a date", "0|3|1|0|1|0|2", 2},
                                           RuleIdsCase{"no repetition", "1|0|1|0|1|0|2", 0},
                                           RuleIdsCase{"once", "1|1|1|0|0|0|0", 1}),
                         RowName());

struct RepeatForCase {
  const char* name;
  bool kalRepeat;
  double repeatFor;  // NaN: no RepeatFor item
  std::size_t ids;
};

class RepeatForTest : public KvtToNoticeDriverTest,
                      public ::testing::WithParamInterface<RepeatForCase> {};

// KalRepeat and RepeatFor are written into the note before converting; RepeatFor adds ids only
// when KalRepeat is there, 2.5 gives 3 ids, and zero or negative gives none.
TEST_P(RepeatForTest, CountsUpwardsAsANumber) {
  const RepeatForCase& c = GetParam();
  mail_ = MakeIncomingMail(Invitation({"Anna Berg"}).str());
  if (c.kalRepeat) {
    ASSERT_EQ(platform::WriteTextItem(mail_.note, "KalRepeat", "1"), platform::kOk);
  }
  if (!std::isnan(c.repeatFor)) {
    ASSERT_EQ(platform::WriteNumberItem(mail_.note, "RepeatFor", c.repeatFor), platform::kOk);
  }
  ASSERT_EQ(KvtToMeetingNotice(mail_.attachmentValue, 0, mail_.note, mail_.database, 1), 0u);
  EXPECT_EQ(RepeatIdCount(), c.ids);
}

// A RepeatFor beyond what a rule can count did not come from a rule: held at 65535.
INSTANTIATE_TEST_SUITE_P(Numbers, RepeatForTest,
                         ::testing::Values(RepeatForCase{"a fraction", true, 2.5, 3},
                                           RepeatForCase{"zero", true, 0, 0},
                                           RepeatForCase{"negative", true, -4, 0},
                                           RepeatForCase{"absent", true, std::nan(""), 0},
                                           RepeatForCase{"without KalRepeat", false, 3, 0},
                                           RepeatForCase{"beyond a rule", true, 1e9, 65535}),
                         RowName());

// Two start and end pairs give 2 ids; RepeatStartDate is the first start, RepeatUntil is the last
// start rather than its 15:00 end, and listed dates set no KalRepeat.
TEST_F(KvtToNoticeDriverTest, ListedDatesGetOneIdEach) {
  const std::string dates = KvtDateTime(2027, 1, 12, 13, 0) + "|" +
                            KvtDateTime(2027, 1, 12, 15, 0) + "|" + KvtDateTime(2027, 2, 9, 13, 0) +
                            "|" + KvtDateTime(2027, 2, 9, 15, 0);
  ASSERT_EQ(Convert(Invitation({"Anna Berg"}, {{KVT_REPEATCUSTOM, dates}}).str()), 0u);
  EXPECT_EQ(RepeatIdCount(), 2u);
  EXPECT_EQ(View().Value("RepeatStartDate"), "2027-01-12T13:00:00+01:00");
  EXPECT_EQ(View().Value("RepeatUntil"), "2027-02-09T13:00:00+01:00");
  EXPECT_FALSE(View().Has("KalRepeat"));
}

// The pxmta_kalattendee value 0 is read at set-up and turns off the tracking attendee, so $REF
// holds 32 zeros instead of the attendee's id.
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
  // The second call runs at level 1 and adds only the success line, since set-up runs once.
  ASSERT_EQ(Convert(reply.str(), 1), 0u);
  EXPECT_EQ(Log(), (Lines{kSetUpLine, kConverted}));
}

}  // namespace
}  // namespace kvt::testing

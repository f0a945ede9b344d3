/*
 * Checks KvtNoticeToDecomposed, which turns a screened meeting notice into a decomposed message.
 * The message type comes from NoticeType, and the message-level fields are the creator app, the
 * sender, agent routing, attachments and responses. A single item carries the body, start,
 * duration, repeat fields, unique id, stage and attendees. A refused notice yields null, a Failure
 * naming step, subject, line and reason, and the server log lines written so far. Table-driven
 * cases cover notice types, refusals, durations across the Europe/Berlin clock changes, all-day
 * meetings, reschedules, unique ids and stages.
 */
#include "notice_to_kvt/notice_decomposer.h"

#include <cstdio>
#include <functional>

#include "host_access/local_parts.h"
#include "notice_to_kvt/notice_builder.h"
#include "platform/support_library.h"
#include "support/row_name.h"

namespace kvt::testing {
namespace {

// A date without a time of day, as an all-day meeting holds its times.
platform::Timestamp DateOnly(int year, int month, int day) {
  platform::PlatformTimeRecord record;
  record.year = year;
  record.month = month;
  record.day = day;
  // An hour of -1 asks JoinTimestamp for a timestamp carrying a date only.
  record.hour = -1;
  EXPECT_EQ(platform::JoinTimestamp(record), platform::kOk);
  return record.timestamp;
}

// A meeting time as a table row holds it; the test makes it a timestamp once the fixture has set
// the server's zone.
struct MeetingTime {
  DateTimeParts parts;
  // When set, only the year, month and day of parts are used.
  bool dateOnly = false;  // a date without a time of day
};

MeetingTime Clock(int year, int month, int day, int hour, int minute) {
  return {At(year, month, day, hour, minute)};
}
MeetingTime Day(int year, int month, int day) {
  // The zero hour and minute are placeholders; TimestampOf ignores them for a dated-only time.
  return {At(year, month, day, 0, 0), true};
}

// Rows are turned into timestamps inside the test body because Local depends on the server zone
// that SetUp sets, which is not yet set while the test tables are built.
platform::Timestamp TimestampOf(const MeetingTime& time) {
  const DateTimeParts& p = time.parts;
  return time.dateOnly ? DateOnly(p.year, p.month, p.day)
                       : Local(p.year, p.month, p.day, p.hour, p.minute);
}

class DecomposerTest : public NoticeInTest {
 protected:
  MessagePtr Decompose(const NoticeBuilder& notice) {
    Screen(notice.note());
    // Cleared before each conversion so a failure from an earlier Decompose in the same test
    // cannot satisfy the checks.
    failure_ = Failure{};
    return KvtNoticeToDecomposed(notice.note(), agentList_, settings_, failure_);
  }
  // An invitation with the meeting's start and end replaced.
  MessagePtr DecomposeMeeting(const MeetingTime& start, const MeetingTime& end) {
    NoticeBuilder notice = BasicNotice("I");
    // Time replaces the basic notice's 10:00 and 11:30 items.
    notice.Time("StartDateTime", TimestampOf(start)).Time("EndDateTime", TimestampOf(end));
    return Decompose(notice);
  }
  // Every converting notice here is expected to give exactly one item, the first.
  static const DecomposedItem& Item(const MessagePtr& message) { return *message->items.front(); }
  Failure failure_;  // why the last Decompose gave nothing
  static uint16_t Duration(const MessagePtr& message) {
    return ValuesOf<uint16_t>(Item(message).fields, KVT_EVENTDURATION).at(0);
  }
};

// What a reschedule needs besides the basics: the new date and its time range.
void Reschedule(NoticeBuilder& notice, platform::Timestamp from, platform::Timestamp to) {
  // NewTimeRange holds no single times and one range from the new start to the new end.
  notice.Time("NewDate", from).Times("NewTimeRange", {}, {{from, to}});
}

struct NoticeTypeCase {
  const char* name;  // the NoticeType
  int32_t messageType;
};

class NoticeTypeTest : public DecomposerTest,
                       public ::testing::WithParamInterface<NoticeTypeCase> {};

TEST_P(NoticeTypeTest, SelectsMessageType) {
  const NoticeTypeCase& c = GetParam();
  NoticeBuilder notice = BasicNotice(c.name);
  // Every row gets reschedule data so that "T" converts; the same data is also present for the
  // other types.
  Reschedule(notice, Local(2026, 12, 16, 14, 0), Local(2026, 12, 16, 15, 0));
  const MessagePtr message = Decompose(notice);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->type, c.messageType);
  ASSERT_EQ(message->items.size(), 1u);
  // The first log line repeats the NoticeType exactly as written, including "*" and the lower-case
  // "u".
  EXPECT_EQ(Log().at(0), kLogPrefix + "processing message with NoticeType " + c.name);
}

// Row "_" is the NoticeType "*"; "u" differs from "U" by its case alone.
INSTANTIATE_TEST_SUITE_P(NoticeTypes, NoticeTypeTest,
                         ::testing::Values(NoticeTypeCase{"U", 1}, NoticeTypeCase{"C", 2},
                                           NoticeTypeCase{"L", 3}, NoticeTypeCase{"N", 5},
                                           NoticeTypeCase{"J", 6}, NoticeTypeCase{"A", 9},
                                           NoticeTypeCase{"R", 10}, NoticeTypeCase{"D", 11},
                                           NoticeTypeCase{"T", 12}, NoticeTypeCase{"P", 13},
                                           NoticeTypeCase{"I", 0}, NoticeTypeCase{"*", 0},
                                           NoticeTypeCase{"X", 0}, NoticeTypeCase{"u", 0}),
                         RowName());

TEST_F(DecomposerTest, StatusUpdateWithStatusFiveConvertsAsConfirmation) {
  NoticeBuilder notice = BasicNotice("S");
  // A status update with status 5 becomes a confirmation, type 2, with stage 8, the same stage "C"
  // gets in StageTest.
  notice.Text("KalStatus", "5").Number("SequenceNum", 2);
  const MessagePtr message = Decompose(notice);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->type, 2);
  EXPECT_EQ(ValuesOf<uint16_t>(Item(message).fields, KVT_MSGSTAGE), std::vector<uint16_t>{8});
}

// A change made to a basic invitation, the exact log it must leave, and the Failure subject and
// reason text it must give.
struct RefusalCase {
  const char* name;
  std::function<void(NoticeBuilder&)> change;
  std::vector<std::string> log;
  const char* item;    // the item the failure names
  const char* reason;  // words of its reason
};

class RefusalTest : public DecomposerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, LogsAndSaysWhy) {
  const RefusalCase& c = GetParam();
  NoticeBuilder notice = BasicNotice("I");
  c.change(notice);
  EXPECT_EQ(Decompose(notice), nullptr);
  // The whole log is compared, so the memo row, which is refused before anything is logged,
  // expects no lines at all.
  EXPECT_EQ(Log(), c.log);
  EXPECT_EQ(failure_.step, "KvtNoticeToDecomposed");
  EXPECT_EQ(failure_.subject, c.item);
  EXPECT_EQ(failure_.line, 0);
  EXPECT_NE(failure_.reason.find(c.reason), std::string::npos) << failure_.reason;
}

const std::string kRepeatLine =
    kLogPrefix + "processing repeat response as an email message (normal)";
const std::string kStatusLine =
    kLogPrefix + "processing status update as an email message (normal)";

// Each row makes one change to an otherwise convertible invitation.
INSTANTIATE_TEST_SUITE_P(
    Notices, RefusalTest,
    ::testing::Values(
        RefusalCase{"memo",
                    [](NoticeBuilder& n) { n.Text("Form", "Memo"); },
                    {},
                    "Form",
                    "no meeting notice: Form is \"Memo\""},
        RefusalCase{"status 3",
                    [](NoticeBuilder& n) { n.Text("NoticeType", "S").Text("KalStatus", "3"); },
                    {kLogPrefix + "processing message with NoticeType S", kStatusLine},
                    "KalStatus",
                    "a status update goes out as ordinary mail"},
        RefusalCase{"repeat reply",
                    [](NoticeBuilder& n) { n.Text("NoticeType", "C").Text("KalRepeat", "1"); },
                    {kLogPrefix + "processing message with NoticeType C", kRepeatLine},
                    "KalRepeat",
                    "a reply concerning a repeating meeting goes out as ordinary mail"},
        RefusalCase{"repeating status",
                    [](NoticeBuilder& n) {
                      // Status 5 alone would convert, but KalRepeat makes it go out as mail with
                      // the repeat line rather than the status line.
                      n.Text("NoticeType", "S").Text("KalStatus", "5").Text("KalRepeat", "1");
                    },
                    {kLogPrefix + "processing message with NoticeType S", kRepeatLine},
                    "KalRepeat",
                    "repeating meeting"},
        RefusalCase{"no reference",
                    [](NoticeBuilder& n) { n.Text("NoticeType", "U").Remove("$REF"); },
                    {kLogPrefix + "processing message with NoticeType U"},
                    "$REF",
                    "does not refer to the appointment"},
        RefusalCase{"no start",
                    [](NoticeBuilder& n) { n.Remove("StartDateTime"); },
                    {kLogPrefix + "processing message with NoticeType I"},
                    "StartDateTime",
                    "the start cannot be read"},
        RefusalCase{"no end",
                    [](NoticeBuilder& n) { n.Remove("EndDateTime"); },
                    {kLogPrefix + "processing message with NoticeType I"},
                    "EndDateTime",
                    "the meeting's length cannot be told"}),
    RowName());

struct RepeatingCase {
  const char* name;  // the NoticeType
};

class RepeatingTest : public DecomposerTest, public ::testing::WithParamInterface<RepeatingCase> {};

// Unlike a reply, an invitation or delegation with KalRepeat set still converts.
TEST_P(RepeatingTest, InvitationsAndDelegationsConvert) {
  NoticeBuilder notice = BasicNotice(GetParam().name);
  notice.Text("KalRepeat", "1");
  EXPECT_NE(Decompose(notice), nullptr);
}

INSTANTIATE_TEST_SUITE_P(NoticeTypes, RepeatingTest,
                         ::testing::Values(RepeatingCase{"I"}, RepeatingCase{"D"}), RowName());

TEST_F(DecomposerTest, MessageFieldsOfAnInvitation) {
  NoticeBuilder notice = BasicNotice("I");
  notice.List("Recipients", {kAnna, kTomas});
  const MessagePtr message = Decompose(notice);
  ASSERT_NE(message, nullptr);
  // The message fields come in this order: creator app, sender, then routing. Tomas has no agent,
  // so only kal-agent and Anna follow.
  EXPECT_EQ(Keywords(message->fields), (std::vector<int32_t>{KVT_MSGCREATORAPP, KVT_SENDER,
                                                             KVT_AGENTNAME, KVT_AGENTRECIPIENT}));
  EXPECT_EQ(ValuesOf<CreatorApp>(message->fields, KVT_MSGCREATORAPP).at(0),
            (CreatorApp{"WinKal 1.10", 4}));
  // The sender carries only the abbreviated chair and the appointment reference; every calendar
  // field keeps its default.
  PersonValue sender;
  sender.name = "Lena Hofmann/Sales/Acme";
  sender.reference = kApptUnid;
  EXPECT_EQ(ValuesOf<PersonValue>(message->fields, KVT_SENDER).at(0), sender);
  // ItemType "0" gives item type 1; ItemFieldsInOrder shows "1" giving 2.
  EXPECT_EQ(Item(message).itemType, 1);
}

struct SenderCase {
  const char* name;
  std::string chair;
  std::string principal;
  std::string sender;
};

class SenderTest : public DecomposerTest, public ::testing::WithParamInterface<SenderCase> {};

// The chair decides the form of the name: a Kalvero chair gives a common name only. The name
// itself comes from Principal, or from From (Lena) when Principal is empty, so the last row gives
// "Lena Hofmann".
TEST_P(SenderTest, OfAKalveroChairIsItsCommonName) {
  const SenderCase& c = GetParam();
  NoticeBuilder notice = BasicNotice("I");
  notice.Text("Chair", c.chair).Text("Principal", c.principal);
  const MessagePtr message = Decompose(notice);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(std::string_view(ValuesOf<PersonValue>(message->fields, KVT_SENDER).at(0).name),
            c.sender);
}

INSTANTIATE_TEST_SUITE_P(
    Chairs, SenderTest,
    ::testing::Values(SenderCase{"velto chair", kChair, kChair, "Lena Hofmann/Sales/Acme"},
                      SenderCase{"kalvero chair", kKalChair, kKalChair, "Karl Kalvero"},
                      SenderCase{"no principal, velto chair", kChair, "",
                                 "Lena Hofmann/Sales/Acme"},
                      SenderCase{"no principal, kalvero chair", kKalChair, "", "Lena Hofmann"}),
    RowName());

TEST_F(DecomposerTest, AttachedFilesBecomeAttachmentNames) {
  NoticeBuilder notice = BasicNotice("I");
  notice.File("report.doc", "contents").File("plan.txt", "more");
  // A third $FILE item of text type is not a file and yields no attachment name.
  platform::AppendItem(notice.note(), 0, "$FILE", platform::kTypeText, platform::AsBytes("x"));
  const MessagePtr message = Decompose(notice);
  ASSERT_NE(message, nullptr);
  // Each file name is written behind a "c:\" prefix, in the order the files were attached.
  EXPECT_EQ(ValuesOf<ValueText>(message->fields, KVT_ATTACHMENT),
            (std::vector<ValueText>{"c:\\report.doc", "c:\\plan.txt"}));
}

TEST_F(DecomposerTest, AttachmentWhoseNameLengthExceedsItsValueIsRefused) {
  NoticeBuilder notice = BasicNotice("I");
  // A name length of 200 exceeds the bytes stored for "a.txt", and the whole conversion is
  // refused, not just that attachment.
  notice.File("a.txt", "text").Damage("$FILE", platform::kFileNameLengthOffset, 200);
  EXPECT_EQ(Decompose(notice), nullptr);
}

struct ResponsesCase {
  const char* name;  // the NoticeType
  std::vector<int32_t> keywords;
  std::vector<ValueText> responses;
  std::vector<ValueText> responses2;
};

class ResponsesTest : public DecomposerTest, public ::testing::WithParamInterface<ResponsesCase> {};

TEST_P(ResponsesTest, ByMessageType) {
  const ResponsesCase& c = GetParam();
  NoticeBuilder notice = BasicNotice(c.name);
  notice.Text("Reason", "Too early").Text("DELEGEE", kTomas);
  const MessagePtr message = Decompose(notice);
  ASSERT_NE(message, nullptr);
  auto keywords = Keywords(message->fields);
  // The first four fields are creator app, sender, kal-agent and Anna, as
  // MessageFieldsOfAnInvitation shows.
  keywords.erase(keywords.begin(), keywords.begin() + 4);  // creator, sender, routing
  EXPECT_EQ(keywords, c.keywords);
  EXPECT_EQ(ValuesOf<ValueText>(message->fields, KVT_RESPONSE), c.responses);
  EXPECT_EQ(ValuesOf<ValueText>(message->fields, KVT_RESPONSE2), c.responses2);
}

// "U" sends the Reason. "D" sends the delegee's common name first and the Reason as KVT_RESPONSE2.
// "L" puts the original sender ahead of the Reason.
INSTANTIATE_TEST_SUITE_P(
    NoticeTypes, ResponsesTest,
    ::testing::Values(ResponsesCase{"U", {KVT_RESPONSE}, {"Too early"}, {}},
                      ResponsesCase{
                          "D", {KVT_RESPONSE, KVT_RESPONSE2}, {"Tomas Reyes"}, {"Too early"}},
                      ResponsesCase{"L", {KVT_MSGORIGINALSENDER, KVT_RESPONSE}, {"Too early"}, {}}),
    RowName());

TEST_F(DecomposerTest, OriginalSenderIsTheChairWithEmptyCalendarTexts) {
  NoticeBuilder notice = BasicNotice("L");
  const MessagePtr message = Decompose(notice);
  ASSERT_NE(message, nullptr);
  PersonValue original;
  original.name = "Lena Hofmann/Sales/Acme";
  // Unlike the sender, the original sender's calendar texts are set explicitly to empty strings.
  original.calendarServer = original.calendarPath = original.agentName = "";
  original.reference = kApptUnid;
  EXPECT_EQ(ValuesOf<PersonValue>(message->fields, KVT_MSGORIGINALSENDER),
            std::vector<PersonValue>{original});
}

TEST_F(DecomposerTest, ItemFieldsInOrder) {
  NoticeBuilder notice = BasicNotice("I");
  notice.Text("ItemType", "1");
  const MessagePtr message = Decompose(notice);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(Item(message).itemType, 2);
  // The body, start, duration, unique id and stage come before the attendee fields. The 90-minute
  // duration is the basic notice's 10:00 to 11:30.
  EXPECT_EQ(Keywords(Item(message).fields),
            (std::vector<int32_t>{KVT_BODY, KVT_EVENTDATETIME, KVT_EVENTDURATION, KVT_EVENTUNIQUEID,
                                  KVT_MSGSTAGE, KVT_EVENTATTENDEE, KVT_EVENTATTENDEE,
                                  KVT_EVENTATTENDEE}));
  EXPECT_EQ(ValuesOf<ValueText>(Item(message).fields, KVT_BODY).at(0), "Quarterly planning");
  EXPECT_EQ(ValuesOf<DateTimeParts>(Item(message).fields, KVT_EVENTDATETIME).at(0),
            At(2026, 12, 15, 10, 0));
  EXPECT_EQ(Duration(message), 90);
}

TEST_F(DecomposerTest, RepeatFieldsFollowTheDuration) {
  NoticeBuilder notice = BasicNotice("I");
  notice.Text("KalRepeat", "1")
      .Times("RepeatDates", {Local(2026, 12, 15, 10, 0), Local(2026, 12, 22, 10, 0)});
  const MessagePtr message = Decompose(notice);
  ASSERT_NE(message, nullptr);
  const auto keywords = Keywords(Item(message).fields);
  // The three repeat fields sit right after the duration and before the unique id, at positions 3
  // to 5.
  EXPECT_EQ(std::vector<int32_t>(keywords.begin() + 3, keywords.begin() + 7),
            (std::vector<int32_t>{KVT_REPEATALGORITHM, KVT_REPEATENTITY, KVT_REPEATCUSTOM,
                                  KVT_EVENTUNIQUEID}));
  EXPECT_EQ(ValuesOf<uint32_t>(Item(message).fields, KVT_REPEATENTITY), std::vector<uint32_t>{0});
  EXPECT_EQ(ValuesOf<CustomDates>(Item(message).fields, KVT_REPEATCUSTOM).at(0).count(), 2u);
}

TEST_F(DecomposerTest, RepeatDatesAsASingleTimeConverts) {
  NoticeBuilder notice = BasicNotice("I");
  // RepeatDates written as one time item, not a time list, still gives a single custom start.
  notice.Text("KalRepeat", "1").Time("RepeatDates", Local(2026, 12, 22, 10, 0));
  const MessagePtr message = Decompose(notice);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(ValuesOf<CustomDates>(Item(message).fields, KVT_REPEATCUSTOM).at(0).starts,
            std::vector<DateTimeParts>{At(2026, 12, 22, 10, 0)});
}

TEST_F(DecomposerTest, DamagedRepeatDatesAreRefused) {
  NoticeBuilder notice = BasicNotice("I");
  notice.Text("KalRepeat", "1").Times("RepeatDates", {Local(2026, 12, 15, 10, 0)});
  // Overwriting the first word of the time list's value makes the list unreadable, and the notice
  // is refused.
  notice.Damage("RepeatDates", 0, 9);
  EXPECT_EQ(Decompose(notice), nullptr);
}

TEST_F(DecomposerTest, EmptyTopicIsAMeeting) {
  NoticeBuilder notice = BasicNotice("I");
  notice.Text("Topic", "");
  const MessagePtr message = Decompose(notice);
  ASSERT_NE(message, nullptr);
  // An empty Topic becomes the body "meeting".
  EXPECT_EQ(ValuesOf<ValueText>(Item(message).fields, KVT_BODY).at(0), "meeting");
}

struct DurationCase {
  const char* name;
  MeetingTime start;
  MeetingTime end;
  uint16_t minutes;
};

class DurationTest : public DecomposerTest, public ::testing::WithParamInterface<DurationCase> {};

TEST_P(DurationTest, IsTheMinutesFromStartToEnd) {
  const DurationCase& c = GetParam();
  const MessagePtr message = DecomposeMeeting(c.start, c.end);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(Duration(message), c.minutes);
}

// Longest: from Dec 15 10:00, 45 days is 64,800 minutes and 10:00 to 22:15 adds 735, for 65,535,
// the largest value the field holds.
INSTANTIATE_TEST_SUITE_P(
    Meetings, DurationTest,
    ::testing::Values(
        DurationCase{"same day", Clock(2026, 12, 15, 10, 0), Clock(2026, 12, 15, 11, 30), 90},
        DurationCase{"next day", Clock(2026, 12, 15, 10, 0), Clock(2026, 12, 16, 10, 0), 1440},
        DurationCase{"no time", Clock(2026, 12, 15, 10, 0), Clock(2026, 12, 15, 10, 0), 0},
        DurationCase{"longest", Clock(2026, 12, 15, 10, 0), Clock(2027, 1, 29, 22, 15), 65535},
        // Time that passes: one hour from 01:30 to 03:30 on the spring-forward day, two and a
        // half from 01:30 summer time to 03:00 winter time on the fall-back day.
        DurationCase{"spring forward", Clock(2026, 3, 29, 1, 30), Clock(2026, 3, 29, 3, 30), 60},
        DurationCase{"fall back", Clock(2026, 10, 25, 1, 30), Clock(2026, 10, 25, 3, 0), 150}),
    RowName());

struct UnfitDurationCase {
  const char* name;
  MeetingTime start;
  MeetingTime end;
  const char* minutes;
};

class UnfitDurationTest : public DecomposerTest,
                          public ::testing::WithParamInterface<UnfitDurationCase> {};

// "KVT_EVENTDURATION" holds 0 to 65,535 minutes: a meeting that ends before it starts or lasts
// longer is refused with a line that says so, never sent with a wrapped length.
TEST_P(UnfitDurationTest, IsRefused) {
  const UnfitDurationCase& c = GetParam();
  EXPECT_EQ(DecomposeMeeting(c.start, c.end), nullptr);
  // Only the start of the reason is compared, so the rows give just enough digits to tell the
  // minutes apart.
  const std::string reason = std::string("StartDateTime to EndDateTime is ") + c.minutes;
  EXPECT_EQ(failure_.subject, "KVT_EVENTDURATION");
  EXPECT_EQ(failure_.reason.substr(0, reason.size()), reason);
}

// One minute past the longest gives 65,536. Fifty days is 50 × 1,440 = 72,000. From year 9999 back
// to year 1, only the minus sign is checked. From year 1 to year 9999 gives a count of minutes
// that begins 5258.
INSTANTIATE_TEST_SUITE_P(
    Meetings, UnfitDurationTest,
    ::testing::Values(UnfitDurationCase{"end before start", Clock(2026, 12, 15, 10, 0),
                                        Clock(2026, 12, 15, 9, 30), "-30"},
                      UnfitDurationCase{"a minute too long", Clock(2026, 12, 15, 10, 0),
                                        Clock(2027, 1, 29, 22, 16), "65536"},
                      UnfitDurationCase{"fifty days", Clock(2026, 12, 15, 10, 0),
                                        Clock(2027, 2, 3, 10, 0), "72000"},
                      UnfitDurationCase{"start in the year 9999", Clock(9999, 12, 31, 10, 0),
                                        Clock(1, 1, 1, 10, 0), "-"},
                      UnfitDurationCase{"end in the year 9999", Clock(1, 1, 1, 10, 0),
                                        Clock(9999, 12, 31, 10, 0), "5258"}),
    RowName());

struct AllDayCase {
  const char* name;
  MeetingTime start;
  MeetingTime end;
  DateTimeParts startParts;
  uint16_t minutes;
};

class AllDayTest : public DecomposerTest, public ::testing::WithParamInterface<AllDayCase> {};

// An all-day meeting starts at 00:00 of its date and ends at 00:00 of the day after its last
// date: the whole last day belongs to it.
TEST_P(AllDayTest, MeetingRunsFromMidnightToMidnight) {
  const AllDayCase& c = GetParam();
  const MessagePtr message = DecomposeMeeting(c.start, c.end);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(ValuesOf<DateTimeParts>(Item(message).fields, KVT_EVENTDATETIME).at(0), c.startParts);
  EXPECT_EQ(Duration(message), c.minutes);
}

// A dated-only end counts to the next midnight. One day is 1,440 minutes even on the 23-hour
// spring-forward day, and three days are 4,320. With a timed end at 12:00 the length is 720. A
// timed start at 22:00 up to a dated-only end on the same date runs to midnight, 120 minutes.
INSTANTIATE_TEST_SUITE_P(
    Meetings, AllDayTest,
    ::testing::Values(
        AllDayCase{"one day", Day(2026, 12, 15), Day(2026, 12, 15), At(2026, 12, 15, 0, 0), 1440},
        AllDayCase{"three days", Day(2026, 12, 15), Day(2026, 12, 17), At(2026, 12, 15, 0, 0),
                   4320},
        AllDayCase{"spring-forward day", Day(2026, 3, 29), Day(2026, 3, 29), At(2026, 3, 29, 0, 0),
                   1440},
        AllDayCase{"year end", Day(2026, 12, 31), Day(2026, 12, 31), At(2026, 12, 31, 0, 0), 1440},
        AllDayCase{"a timed end", Day(2026, 12, 15), Clock(2026, 12, 15, 12, 0),
                   At(2026, 12, 15, 0, 0), 720},
        AllDayCase{"a timed start", Clock(2026, 12, 15, 22, 0), Day(2026, 12, 15),
                   At(2026, 12, 15, 22, 0), 120}),
    RowName());

TEST_F(DecomposerTest, AllDayNewDateStartsAtMidnight) {
  NoticeBuilder notice = BasicNotice("T");
  Reschedule(notice, Local(2026, 12, 16, 10, 0), Local(2026, 12, 16, 11, 30));
  // Replaces the 10:00 NewDate with the date alone, so the start is midnight while the 90 minutes
  // still come from the range.
  notice.Time("NewDate", DateOnly(2026, 12, 16));
  const MessagePtr message = Decompose(notice);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(ValuesOf<DateTimeParts>(Item(message).fields, KVT_EVENTDATETIME).at(0),
            At(2026, 12, 16, 0, 0));
  EXPECT_EQ(Duration(message), 90);
}

struct RescheduleCase {
  const char* name;
  MeetingTime from;
  MeetingTime to;
  uint16_t minutes;
};

class RescheduleTest : public DecomposerTest,
                       public ::testing::WithParamInterface<RescheduleCase> {};

TEST_P(RescheduleTest, CarriesOriginalStartNewDateAndRangeLength) {
  const RescheduleCase& c = GetParam();
  const platform::Timestamp from = TimestampOf(c.from);
  NoticeBuilder notice = BasicNotice("T");
  Reschedule(notice, from, TimestampOf(c.to));
  const MessagePtr message = Decompose(notice);
  ASSERT_NE(message, nullptr);
  // KVT_EVENTDATETIME is the new date in server-local parts, while the duration is the length of
  // the range.
  const DateTimeParts newDate = LocalPartsFromTimestamp(from);
  EXPECT_EQ(ValuesOf<DateTimeParts>(Item(message).fields, KVT_EVENTDATETIME).at(0), newDate);
  EXPECT_EQ(Duration(message), c.minutes) << int(newDate.hour) << ":" << int(newDate.minute);
  platform::Timestamp original = Local(2026, 12, 15, 10, 0);
  char hex[17];
  // KVT_SUBJECT holds the original 10:00 start as 16 upper-case hex digits, the high word first
  // and then the low word.
  std::snprintf(hex, sizeof hex, "%08X%08X", original.high, original.low);
  EXPECT_EQ(ValuesOf<ValueText>(Item(message).fields, KVT_SUBJECT),
            std::vector<ValueText>{ValueText(hex)});
}

// The length comes from the range even when it crosses midnight, as in 23:30 to 00:30 giving 60.
INSTANTIATE_TEST_SUITE_P(
    NewTimes, RescheduleTest,
    ::testing::Values(
        RescheduleCase{"morning", Clock(2026, 12, 16, 10, 0), Clock(2026, 12, 16, 11, 30), 90},
        RescheduleCase{"late morning", Clock(2026, 12, 16, 11, 0), Clock(2026, 12, 16, 12, 30), 90},
        RescheduleCase{"after midnight", Clock(2026, 12, 16, 0, 15), Clock(2026, 12, 16, 1, 15),
                       60},
        RescheduleCase{"across midnight", Clock(2026, 12, 16, 23, 30), Clock(2026, 12, 17, 0, 30),
                       60}),
    RowName());

struct UnreadableRangeCase {
  const char* name;
  std::function<void(NoticeBuilder&, platform::Timestamp from)> change;
  const char* item;  // what the failure names
};

class UnreadableRangeTest : public DecomposerTest,
                            public ::testing::WithParamInterface<UnreadableRangeCase> {};

TEST_P(UnreadableRangeTest, RescheduleIsRefused) {
  const platform::Timestamp from = Local(2026, 12, 16, 10, 0);
  NoticeBuilder notice = BasicNotice("T");
  Reschedule(notice, from, Local(2026, 12, 16, 11, 0));
  GetParam().change(notice, from);
  EXPECT_EQ(Decompose(notice), nullptr);
  EXPECT_EQ(failure_.subject, GetParam().item);
}

// Each row breaks an otherwise valid reschedule: NewTimeRange removed, written as text, holding
// single times only, or damaged; or NewDate removed.
INSTANTIATE_TEST_SUITE_P(
    Ranges, UnreadableRangeTest,
    ::testing::Values(
        UnreadableRangeCase{"absent", [](NoticeBuilder& n, auto) { n.Remove("NewTimeRange"); },
                            "NewTimeRange"},
        UnreadableRangeCase{"a text",
                            [](NoticeBuilder& n, auto) { n.Text("NewTimeRange", "10:00 - 11:00"); },
                            "NewTimeRange"},
        UnreadableRangeCase{"no range",
                            [](NoticeBuilder& n, platform::Timestamp from) {
                              // Two single times and no range, so there is no length to take.
                              n.Times("NewTimeRange", {from, from});
                            },
                            "NewTimeRange"},
        UnreadableRangeCase{"counts past its end",
                            [](NoticeBuilder& n, auto) { n.Damage("NewTimeRange", 2, 3); },
                            "NewTimeRange"},
        UnreadableRangeCase{"no new date", [](NoticeBuilder& n, auto) { n.Remove("NewDate"); },
                            "NewDate"}),
    RowName());

struct UniqueIdCase {
  const char* name;
  std::string chair;
  std::string apptUnid;
  EventUniqueId expected;
};

class UniqueIdTest : public DecomposerTest, public ::testing::WithParamInterface<UniqueIdCase> {};

TEST_P(UniqueIdTest, TakesItsTimesFromTheAppointmentId) {
  const UniqueIdCase& c = GetParam();
  NoticeBuilder notice = BasicNotice("I");
  notice.Text("Chair", c.chair).Text("APPTUNID", c.apptUnid);
  const MessagePtr message = Decompose(notice);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(ValuesOf<EventUniqueId>(Item(message).fields, KVT_EVENTUNIQUEID).at(0), c.expected);
  // The last log line shows APPTUNID as written, so the row with the leading blank logs the blank
  // too.
  EXPECT_EQ(Log().back(), kLogPrefix + "processing message with apptunid " + c.apptUnid);
}

DateTimeParts MinimumParts() {
  DateTimeParts minimum;
  // SetMinimumParts fills the expected parts used when the appointment id gives no times.
  platform::SetMinimumParts(minimum);
  return minimum;
}

// kApptUnid in server time: created 2026-12-01 09:30:15, first scheduled 2026-12-15 10:00.
std::vector<UniqueIdCase> UniqueIdCases() {
  const DateTimeParts minimum = MinimumParts();
  const DateTimeParts created = At(2026, 12, 1, 9, 30, 15);
  const DateTimeParts firstStart = At(2026, 12, 15, 10, 0);
  // The unique id names the abbreviated chair. A Velto chair gets the first start twice, while a
  // Kalvero chair gets the creation time and then the first start. Lower-case digits and a leading
  // blank read the same. An id too short or absent gives the minimum parts twice.
  return {
      {"velto chair", kChair, kApptUnid, {"Lena Hofmann/Sales/Acme", firstStart, firstStart}},
      {"kalvero chair", kKalChair, kApptUnid, {"Karl Kalvero/Sales/Acme", created, firstStart}},
      {"lower case",
       kKalChair,
       "00258ec0002eb6fc00258ece00317040",
       {"Karl Kalvero/Sales/Acme", created, firstStart}},
      {"leading blank",
       kKalChair,
       " " + kApptUnid,
       {"Karl Kalvero/Sales/Acme", created, firstStart}},
      {"short", kChair, "00258EC0002EB6FC", {"Lena Hofmann/Sales/Acme", minimum, minimum}},
      {"absent", kChair, "", {"Lena Hofmann/Sales/Acme", minimum, minimum}},
  };
}

INSTANTIATE_TEST_SUITE_P(AppointmentIds, UniqueIdTest, ::testing::ValuesIn(UniqueIdCases()),
                         RowName());

TEST_F(DecomposerTest, ApptUnidIsLoggedAsRead) {
  NoticeBuilder notice = BasicNotice("I");
  ASSERT_NE(Decompose(notice), nullptr);
  // A converted invitation logs exactly two lines, the NoticeType and then the apptunid.
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       kLogPrefix + "processing message with NoticeType I",
                       kLogPrefix + "processing message with apptunid " + kApptUnid}));
}

struct StageCase {
  const char* name;  // the NoticeType
  uint16_t stage;
};

class StageTest : public DecomposerTest, public ::testing::WithParamInterface<StageCase> {};

TEST_P(StageTest, FollowsMessageType) {
  NoticeBuilder notice = BasicNotice(GetParam().name);
  // SequenceNum 2 and reschedule data are set for every row, so "T" converts and every type is
  // read with the same sequence number.
  notice.Number("SequenceNum", 2);
  Reschedule(notice, Local(2026, 12, 16, 10, 0), Local(2026, 12, 16, 11, 0));
  const MessagePtr message = Decompose(notice);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(ValuesOf<uint16_t>(Item(message).fields, KVT_MSGSTAGE),
            std::vector<uint16_t>{GetParam().stage});
}

// "U" and "P" give 6, "N" and "A" 7, "C" and "T" 8, "R" 9, "D" 10, and "I", "L" and "J" 2.
INSTANTIATE_TEST_SUITE_P(NoticeTypes, StageTest,
                         ::testing::Values(StageCase{"U", 6}, StageCase{"P", 6}, StageCase{"N", 7},
                                           StageCase{"A", 7}, StageCase{"C", 8}, StageCase{"T", 8},
                                           StageCase{"R", 9}, StageCase{"D", 10}, StageCase{"I", 2},
                                           StageCase{"L", 2}, StageCase{"J", 2}),
                         RowName());

}  // namespace
}  // namespace kvt::testing

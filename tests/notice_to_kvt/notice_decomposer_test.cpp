#include "notice_to_kvt/notice_decomposer.h"

#include <cstdio>
#include <functional>

#include "notice_to_kvt/notice_builder.h"
#include "host_access/local_parts.h"
#include "platform/support_library.h"

namespace kvt::testing {
namespace {

class DecomposerTest : public NoticeInTest {
 protected:
  MessagePtr Decompose(const NoticeBuilder& notice) {
    Screen(notice.note());
    return KvtNoticeToDecomposed(notice.note(), agentList_, settings_);
  }
  // An invitation with the meeting's start and end replaced.
  MessagePtr DecomposeMeeting(const platform::Timestamp& start, const platform::Timestamp& end) {
    NoticeBuilder notice = BasicNotice("I");
    notice.Time("StartDateTime", start).Time("EndDateTime", end);
    return Decompose(notice);
  }
  static const DecomposedItem& Item(const MessagePtr& message) { return *message->items.front(); }
  static uint16_t Duration(const MessagePtr& message) {
    return ValuesOf<uint16_t>(Item(message).fields, KVT_EVENTDURATION).at(0);
  }
};

// What a reschedule needs besides the basics: the new date and its time range.
void Reschedule(NoticeBuilder& notice, platform::Timestamp from, platform::Timestamp to) {
  notice.Time("NewDate", from).Times("NewTimeRange", {}, {{from, to}});
}

TEST_F(DecomposerTest, NoticeTypeSelectsMessageType) {
  const struct {
    const char* noticeType;
    int32_t messageType;
  } cases[] = {{"U", 1},  {"C", 2},  {"L", 3},  {"N", 5}, {"J", 6}, {"A", 9}, {"R", 10},
               {"D", 11}, {"T", 12}, {"P", 13}, {"I", 0}, {"*", 0}, {"X", 0}, {"u", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.noticeType);
    SetUp();
    NoticeBuilder notice = BasicNotice(c.noticeType);
    Reschedule(notice, Local(2026, 12, 16, 14, 0), Local(2026, 12, 16, 15, 0));
    const MessagePtr message = Decompose(notice);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->type, c.messageType);
    ASSERT_EQ(message->items.size(), 1u);
    EXPECT_EQ(Log().at(0), kLogPrefix + "processing message with NoticeType " + c.noticeType);
  }
}

TEST_F(DecomposerTest, StatusUpdateWithStatusFiveConvertsAsConfirmation) {
  NoticeBuilder notice = BasicNotice("S");
  notice.Text("KalStatus", "5").Number("SequenceNum", 2);
  const MessagePtr message = Decompose(notice);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->type, 2);
  EXPECT_EQ(ValuesOf<uint16_t>(Item(message).fields, KVT_MSGSTAGE), std::vector<uint16_t>{8});
}

TEST_F(DecomposerTest, RefusedNoticesLogWhy) {
  const std::string repeatLine =
      kLogPrefix + "processing repeat response as an email message (normal)";
  const std::string statusLine =
      kLogPrefix + "processing status update as an email message (normal)";
  const struct {
    const char* name;
    std::function<void(NoticeBuilder&)> change;
    std::vector<std::string> log;
  } cases[] = {
      {"memo", [](NoticeBuilder& n) { n.Text("Form", "Memo"); }, {}},
      {"status 3",
       [](NoticeBuilder& n) { n.Text("NoticeType", "S").Text("KalStatus", "3"); },
       {kLogPrefix + "processing message with NoticeType S", statusLine}},
      {"repeat reply",
       [](NoticeBuilder& n) { n.Text("NoticeType", "C").Text("KalRepeat", "1"); },
       {kLogPrefix + "processing message with NoticeType C", repeatLine}},
      {"repeating status",
       [](NoticeBuilder& n) {
         n.Text("NoticeType", "S").Text("KalStatus", "5").Text("KalRepeat", "1");
       },
       {kLogPrefix + "processing message with NoticeType S", repeatLine}},
      {"no reference",
       [](NoticeBuilder& n) { n.Text("NoticeType", "U").Remove("$REF"); },
       {kLogPrefix + "processing message with NoticeType U"}},
      {"no start",
       [](NoticeBuilder& n) { n.Remove("StartDateTime"); },
       {kLogPrefix + "processing message with NoticeType I"}},
      {"no end",
       [](NoticeBuilder& n) { n.Remove("EndDateTime"); },
       {kLogPrefix + "processing message with NoticeType I"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    NoticeBuilder notice = BasicNotice("I");
    c.change(notice);
    EXPECT_EQ(Decompose(notice), nullptr);
    EXPECT_EQ(Log(), c.log);
  }
}

TEST_F(DecomposerTest, RepeatingInvitationsAndDelegationsConvert) {
  for (const char* type : {"I", "D"}) {
    SetUp();
    NoticeBuilder notice = BasicNotice(type);
    notice.Text("KalRepeat", "1");
    EXPECT_NE(Decompose(notice), nullptr) << type;
  }
}

TEST_F(DecomposerTest, MessageFieldsOfAnInvitation) {
  NoticeBuilder notice = BasicNotice("I");
  notice.List("Recipients", {kAnna, kTomas});
  const MessagePtr message = Decompose(notice);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(Keywords(message->fields), (std::vector<int32_t>{KVT_MSGCREATORAPP, KVT_SENDER,
                                                             KVT_AGENTNAME, KVT_AGENTRECIPIENT}));
  EXPECT_EQ(ValuesOf<CreatorApp>(message->fields, KVT_MSGCREATORAPP).at(0),
            (CreatorApp{"WinKal 1.10", 4}));
  PersonValue sender;
  sender.name = "Lena Hofmann/Sales/Acme";
  sender.reference = kApptUnid;
  EXPECT_EQ(ValuesOf<PersonValue>(message->fields, KVT_SENDER).at(0), sender);
  EXPECT_EQ(Item(message).itemType, 1);
}

TEST_F(DecomposerTest, SenderOfAKalveroChairIsItsCommonName) {
  const struct {
    const char* name;
    std::string chair;
    std::string principal;
    std::string sender;
  } cases[] = {
      {"velto chair", kChair, kChair, "Lena Hofmann/Sales/Acme"},
      {"kalvero chair", kKalChair, kKalChair, "Karl Kalvero"},
      {"no principal, velto chair", kChair, "", "Lena Hofmann/Sales/Acme"},
      {"no principal, kalvero chair", kKalChair, "", "Lena Hofmann"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    NoticeBuilder notice = BasicNotice("I");
    notice.Text("Chair", c.chair).Text("Principal", c.principal);
    const MessagePtr message = Decompose(notice);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(ValuesOf<PersonValue>(message->fields, KVT_SENDER).at(0).name, c.sender);
  }
}

TEST_F(DecomposerTest, AttachedFilesBecomeAttachmentNames) {
  NoticeBuilder notice = BasicNotice("I");
  notice.File("report.doc", "contents").File("plan.txt", "more");
  platform::AppendItem(notice.note(), 0, "$FILE", platform::kTypeText, platform::AsBytes("x"));
  const MessagePtr message = Decompose(notice);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(ValuesOf<std::string>(message->fields, KVT_ATTACHMENT),
            (std::vector<std::string>{"c:\\report.doc", "c:\\plan.txt"}));
}

TEST_F(DecomposerTest, AttachmentWhoseNameLengthExceedsItsValueIsRefused) {
  NoticeBuilder notice = BasicNotice("I");
  notice.File("a.txt", "text").Damage("$FILE", platform::kFileNameLengthOffset, 200);
  EXPECT_EQ(Decompose(notice), nullptr);
}

TEST_F(DecomposerTest, ResponsesByMessageType) {
  const struct {
    const char* noticeType;
    std::vector<int32_t> keywords;
    std::vector<std::string> responses;
    std::vector<std::string> responses2;
  } cases[] = {
      {"U", {KVT_RESPONSE}, {"Too early"}, {}},
      {"D", {KVT_RESPONSE, KVT_RESPONSE2}, {"Tomas Reyes"}, {"Too early"}},
      {"L", {KVT_MSGORIGINALSENDER, KVT_RESPONSE}, {"Too early"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.noticeType);
    SetUp();
    NoticeBuilder notice = BasicNotice(c.noticeType);
    notice.Text("Reason", "Too early").Text("DELEGEE", kTomas);
    const MessagePtr message = Decompose(notice);
    ASSERT_NE(message, nullptr);
    auto keywords = Keywords(message->fields);
    keywords.erase(keywords.begin(), keywords.begin() + 4);  // creator, sender, routing
    EXPECT_EQ(keywords, c.keywords);
    EXPECT_EQ(ValuesOf<std::string>(message->fields, KVT_RESPONSE), c.responses);
    EXPECT_EQ(ValuesOf<std::string>(message->fields, KVT_RESPONSE2), c.responses2);
  }
}

TEST_F(DecomposerTest, OriginalSenderIsTheChairWithEmptyCalendarTexts) {
  NoticeBuilder notice = BasicNotice("L");
  const MessagePtr message = Decompose(notice);
  ASSERT_NE(message, nullptr);
  PersonValue original;
  original.name = "Lena Hofmann/Sales/Acme";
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
  EXPECT_EQ(Keywords(Item(message).fields),
            (std::vector<int32_t>{KVT_BODY, KVT_EVENTDATETIME, KVT_EVENTDURATION, KVT_EVENTUNIQUEID,
                                  KVT_MSGSTAGE, KVT_EVENTATTENDEE, KVT_EVENTATTENDEE,
                                  KVT_EVENTATTENDEE}));
  EXPECT_EQ(ValuesOf<std::string>(Item(message).fields, KVT_BODY).at(0), "Quarterly planning");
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
  EXPECT_EQ(std::vector<int32_t>(keywords.begin() + 3, keywords.begin() + 7),
            (std::vector<int32_t>{KVT_REPEATALGORITHM, KVT_REPEATENTITY, KVT_REPEATCUSTOM,
                                  KVT_EVENTUNIQUEID}));
  EXPECT_EQ(ValuesOf<uint32_t>(Item(message).fields, KVT_REPEATENTITY), std::vector<uint32_t>{0});
  EXPECT_EQ(ValuesOf<CustomDates>(Item(message).fields, KVT_REPEATCUSTOM).at(0).count(), 2u);
}

TEST_F(DecomposerTest, RepeatDatesAsASingleTimeConverts) {
  NoticeBuilder notice = BasicNotice("I");
  notice.Text("KalRepeat", "1").Time("RepeatDates", Local(2026, 12, 22, 10, 0));
  const MessagePtr message = Decompose(notice);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(ValuesOf<CustomDates>(Item(message).fields, KVT_REPEATCUSTOM).at(0).starts,
            std::vector<DateTimeParts>{At(2026, 12, 22, 10, 0)});
}

TEST_F(DecomposerTest, DamagedRepeatDatesAreRefused) {
  NoticeBuilder notice = BasicNotice("I");
  notice.Text("KalRepeat", "1").Times("RepeatDates", {Local(2026, 12, 15, 10, 0)});
  notice.Damage("RepeatDates", 0, 9);
  EXPECT_EQ(Decompose(notice), nullptr);
}

TEST_F(DecomposerTest, EmptyTopicIsAMeeting) {
  NoticeBuilder notice = BasicNotice("I");
  notice.Text("Topic", "");
  const MessagePtr message = Decompose(notice);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(ValuesOf<std::string>(Item(message).fields, KVT_BODY).at(0), "meeting");
}

TEST_F(DecomposerTest, DurationIsTheMinutesFromStartToEnd) {
  const struct {
    const char* name;
    platform::Timestamp start;
    platform::Timestamp end;
    uint16_t minutes;
  } cases[] = {
      {"same day", Local(2026, 12, 15, 10, 0), Local(2026, 12, 15, 11, 30), 90},
      {"next day", Local(2026, 12, 15, 10, 0), Local(2026, 12, 16, 10, 0), 1440},
      {"no time", Local(2026, 12, 15, 10, 0), Local(2026, 12, 15, 10, 0), 0},
      {"longest", Local(2026, 12, 15, 10, 0), Local(2027, 1, 29, 22, 15), 65535},
      // Time that passes: one hour from 01:30 to 03:30 on the spring-forward day, two and a half
      // from 01:30 summer time to 03:00 winter time on the fall-back day.
      {"spring forward", Local(2026, 3, 29, 1, 30), Local(2026, 3, 29, 3, 30), 60},
      {"fall back", Local(2026, 10, 25, 1, 30), Local(2026, 10, 25, 3, 0), 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const MessagePtr message = DecomposeMeeting(c.start, c.end);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(Duration(message), c.minutes);
  }
}

// "KVT_EVENTDURATION" holds 0 to 65,535 minutes: a meeting that ends before it starts or lasts
// longer is refused with a line that says so, never sent with a wrapped length.
TEST_F(DecomposerTest, DurationThatDoesNotFitIsRefused) {
  const struct {
    const char* name;
    platform::Timestamp start;
    platform::Timestamp end;
    const char* minutes;
  } cases[] = {
      {"end before start", Local(2026, 12, 15, 10, 0), Local(2026, 12, 15, 9, 30), "-30"},
      {"a minute too long", Local(2026, 12, 15, 10, 0), Local(2027, 1, 29, 22, 16), "65536"},
      {"fifty days", Local(2026, 12, 15, 10, 0), Local(2027, 2, 3, 10, 0), "72000"},
      {"start in the year 9999", Local(9999, 12, 31, 10, 0), Local(1, 1, 1, 10, 0), "-"},
      {"end in the year 9999", Local(1, 1, 1, 10, 0), Local(9999, 12, 31, 10, 0), "5258"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EXPECT_EQ(DecomposeMeeting(c.start, c.end), nullptr);
    const std::string line = kLogPrefix +
                             "error detected in KVT_EVENTDURATION: StartDateTime to EndDateTime is " +
                             c.minutes;
    ASSERT_FALSE(Log().empty());
    EXPECT_EQ(Log().back().substr(0, line.size()), line);
  }
}

// A date without a time of day, as an all-day meeting holds its times.
platform::Timestamp DateOnly(int year, int month, int day) {
  platform::PlatformTimeRecord record;
  record.year = year;
  record.month = month;
  record.day = day;
  record.hour = -1;
  EXPECT_EQ(platform::JoinTimestamp(record), platform::kOk);
  return record.timestamp;
}

// An all-day meeting starts at 00:00 of its date and ends at 00:00 of the day after its last
// date: the whole last day belongs to it.
TEST_F(DecomposerTest, AllDayMeetingsRunFromMidnightToMidnight) {
  const struct {
    const char* name;
    platform::Timestamp start;
    platform::Timestamp end;
    DateTimeParts startParts;
    uint16_t minutes;
  } cases[] = {
      {"one day", DateOnly(2026, 12, 15), DateOnly(2026, 12, 15), At(2026, 12, 15, 0, 0), 1440},
      {"three days", DateOnly(2026, 12, 15), DateOnly(2026, 12, 17), At(2026, 12, 15, 0, 0), 4320},
      {"spring-forward day", DateOnly(2026, 3, 29), DateOnly(2026, 3, 29), At(2026, 3, 29, 0, 0),
       1440},
      {"year end", DateOnly(2026, 12, 31), DateOnly(2026, 12, 31), At(2026, 12, 31, 0, 0), 1440},
      {"a timed end", DateOnly(2026, 12, 15), Local(2026, 12, 15, 12, 0), At(2026, 12, 15, 0, 0),
       720},
      {"a timed start", Local(2026, 12, 15, 22, 0), DateOnly(2026, 12, 15),
       At(2026, 12, 15, 22, 0), 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const MessagePtr message = DecomposeMeeting(c.start, c.end);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(ValuesOf<DateTimeParts>(Item(message).fields, KVT_EVENTDATETIME).at(0),
              c.startParts);
    EXPECT_EQ(Duration(message), c.minutes);
  }
}

TEST_F(DecomposerTest, AllDayNewDateStartsAtMidnight) {
  NoticeBuilder notice = BasicNotice("T");
  Reschedule(notice, Local(2026, 12, 16, 10, 0), Local(2026, 12, 16, 11, 30));
  notice.Time("NewDate", DateOnly(2026, 12, 16));
  const MessagePtr message = Decompose(notice);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(ValuesOf<DateTimeParts>(Item(message).fields, KVT_EVENTDATETIME).at(0),
            At(2026, 12, 16, 0, 0));
  EXPECT_EQ(Duration(message), 90);
}

TEST_F(DecomposerTest, RescheduleCarriesOriginalStartNewDateAndRangeLength) {
  const struct {
    platform::Timestamp from;
    platform::Timestamp to;
    uint16_t minutes;
  } cases[] = {
      {Local(2026, 12, 16, 10, 0), Local(2026, 12, 16, 11, 30), 90},
      {Local(2026, 12, 16, 11, 0), Local(2026, 12, 16, 12, 30), 90},
      {Local(2026, 12, 16, 0, 15), Local(2026, 12, 16, 1, 15), 60},
      {Local(2026, 12, 16, 23, 30), Local(2026, 12, 17, 0, 30), 60},
  };
  for (const auto& c : cases) {
    SetUp();
    NoticeBuilder notice = BasicNotice("T");
    Reschedule(notice, c.from, c.to);
    const MessagePtr message = Decompose(notice);
    ASSERT_NE(message, nullptr);
    const DateTimeParts newDate = LocalPartsFromTimestamp(c.from);
    EXPECT_EQ(ValuesOf<DateTimeParts>(Item(message).fields, KVT_EVENTDATETIME).at(0), newDate);
    EXPECT_EQ(Duration(message), c.minutes) << int(newDate.hour) << ":" << int(newDate.minute);
    platform::Timestamp original = Local(2026, 12, 15, 10, 0);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%08X%08X", original.high, original.low);
    EXPECT_EQ(ValuesOf<std::string>(Item(message).fields, KVT_SUBJECT),
              std::vector<std::string>{hex});
  }
}

TEST_F(DecomposerTest, RescheduleWithoutReadableTimeRangeIsRefused) {
  const platform::Timestamp from = Local(2026, 12, 16, 10, 0);
  const struct {
    const char* name;
    std::function<void(NoticeBuilder&)> change;
  } cases[] = {
      {"absent", [](NoticeBuilder& n) { n.Remove("NewTimeRange"); }},
      {"a text", [](NoticeBuilder& n) { n.Text("NewTimeRange", "10:00 - 11:00"); }},
      {"no range",
       [&](NoticeBuilder& n) {
         n.Times("NewTimeRange", {from, from});
       }},
      {"counts past its end", [](NoticeBuilder& n) { n.Damage("NewTimeRange", 2, 3); }},
      {"no new date", [](NoticeBuilder& n) { n.Remove("NewDate"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    NoticeBuilder notice = BasicNotice("T");
    Reschedule(notice, from, Local(2026, 12, 16, 11, 0));
    c.change(notice);
    EXPECT_EQ(Decompose(notice), nullptr);
  }
}

TEST_F(DecomposerTest, UniqueIdTakesItsTimesFromTheAppointmentId) {
  DateTimeParts minimum;
  platform::SetMinimumParts(minimum);
  const DateTimeParts created = At(2026, 12, 1, 9, 30, 15);
  const DateTimeParts firstStart = At(2026, 12, 15, 10, 0);
  const struct {
    const char* name;
    std::string chair;
    std::string apptUnid;
    EventUniqueId expected;
  } cases[] = {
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    NoticeBuilder notice = BasicNotice("I");
    notice.Text("Chair", c.chair).Text("APPTUNID", c.apptUnid);
    const MessagePtr message = Decompose(notice);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(ValuesOf<EventUniqueId>(Item(message).fields, KVT_EVENTUNIQUEID).at(0), c.expected);
    EXPECT_EQ(Log().back(), kLogPrefix + "processing message with apptunid " + c.apptUnid);
  }
}

TEST_F(DecomposerTest, ApptUnidIsLoggedAsRead) {
  NoticeBuilder notice = BasicNotice("I");
  ASSERT_NE(Decompose(notice), nullptr);
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       kLogPrefix + "processing message with NoticeType I",
                       kLogPrefix + "processing message with apptunid " + kApptUnid}));
}

TEST_F(DecomposerTest, StageFollowsMessageType) {
  const struct {
    const char* noticeType;
    uint16_t stage;
  } cases[] = {{"U", 6}, {"P", 6},  {"N", 7}, {"A", 7}, {"C", 8}, {"T", 8},
               {"R", 9}, {"D", 10}, {"I", 2}, {"L", 2}, {"J", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.noticeType);
    SetUp();
    NoticeBuilder notice = BasicNotice(c.noticeType);
    notice.Number("SequenceNum", 2);
    Reschedule(notice, Local(2026, 12, 16, 10, 0), Local(2026, 12, 16, 11, 0));
    const MessagePtr message = Decompose(notice);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(ValuesOf<uint16_t>(Item(message).fields, KVT_MSGSTAGE),
              std::vector<uint16_t>{c.stage});
  }
}

}  // namespace
}  // namespace kvt::testing

// The field writer: persons, texts, stage numbers, start and end times by message type, and the
// local time of a timestamp.

#include <cstdio>
#include <string>

#include "kvt_to_notice/field_writer.h"
#include "host_access/local_parts.h"
#include "kvt_to_notice/notice_out_fixture.h"
#include "platform/support_library.h"

namespace kvt::testing {
namespace {


class FieldWriterTest : public NoticeOutTest {
 protected:
  // An item whose unique id has the first-scheduled start 2026-12-17 10:30.
  ItemRef ItemWithUniqueId() {
    ItemRef item = NewDecomposedItem(1);
    EXPECT_TRUE(AddItemField(*item, KVT_EVENTUNIQUEID,
                             UniqueId("Anna Berg/Sales/Acme", Parts(2026, 12, 10, 11, 5, 30),
                                      Parts(2026, 12, 17, 10, 30))));
    return item;
  }
};

TEST_F(FieldWriterTest, SenderIsPrincipalAndInviteeInCanonicalForm) {
  NoticeWriteState state = StateFor(9);
  ASSERT_TRUE(WriteField(state, KVT_SENDER, Person("Anna Berg/Sales/Acme")));
  const NoticeView view = View();
  EXPECT_EQ(view.Value("Principal"), "CN=Anna Berg/OU=Sales/O=Acme");
  EXPECT_EQ(view.Value("INVITEENAME"), "CN=Anna Berg/OU=Sales/O=Acme");
}

TEST_F(FieldWriterTest, ResponseIsTheDelegateOfADelegationAndTheReasonOtherwise) {
  NoticeWriteState delegation = StateFor(11);
  ASSERT_TRUE(WriteField(delegation, KVT_RESPONSE, std::string("Eva Holm/Sales/Acme")));
  EXPECT_EQ(View().Value("DELEGEE"), "CN=Eva Holm/OU=Sales/O=Acme");
  EXPECT_FALSE(View().Has("Reason"));

  SetUp();
  NoticeWriteState decline = StateFor(10);
  ASSERT_TRUE(WriteField(decline, KVT_RESPONSE, std::string("Travelling")));
  EXPECT_EQ(View().Value("Reason"), "Travelling");
  EXPECT_FALSE(View().Has("DELEGEE"));
  ASSERT_TRUE(WriteField(decline, KVT_RESPONSE2, std::string("Back on Monday")));
  EXPECT_EQ(View().Value("Reason"), "Back on Monday");
}

TEST_F(FieldWriterTest, TextsAreTranslatedToThePlatformCharacterSet) {
  NoticeWriteState state = StateFor(0);
  ASSERT_TRUE(WriteField(state, KVT_BODY, std::string("Caf\xE9 at 5 \x80")));  // code page 1252
  EXPECT_EQ(View().Value("Topic"), "Caf\u00E9 at 5 \u20AC");
}

TEST_F(FieldWriterTest, BroadcastKeepsTwoCharactersAndSetsTheAppointmentType) {
  for (const auto& [value, written] : {std::pair{"1", "1"}, std::pair{"123", "12"}}) {
    SetUp();
    NoticeWriteState state = StateFor(0);
    ASSERT_TRUE(WriteField(state, KVT_BROADCAST, std::string(value)));
    EXPECT_EQ(View().Value("Broadcast"), written);
    EXPECT_EQ(View().Value("AppointmentType"), "3");
  }
}

TEST_F(FieldWriterTest, StageOfRepliesIsReplacedInTheMessageToo) {
  struct Case {
    int32_t type;
    uint16_t stage;
    uint16_t written;
  };
  for (const Case c : {Case{9, 3, 12}, Case{10, 0, 12}, Case{3, 7, 1}, Case{0, 5, 5},
                       Case{12, 8, 8}}) {
    SetUp();
    NoticeWriteState state = StateFor(c.type);
    DecomposedField field{KVT_MSGSTAGE, c.stage};
    ASSERT_TRUE(KvtInvitationAddField(state, field, nullptr));
    EXPECT_EQ(View().Value("SequenceNum"), c.written) << "type " << c.type;
    EXPECT_EQ(std::get<uint16_t>(field.value), c.written) << "type " << c.type;
  }
}

TEST_F(FieldWriterTest, OriginalSenderIsTheChair) {
  NoticeWriteState state = StateFor(3);
  ASSERT_TRUE(WriteField(state, KVT_MSGORIGINALSENDER, Person("Karl Lind")));
  EXPECT_EQ(View().Value("Chair"), "Karl Lind");
}

TEST_F(FieldWriterTest, KeywordsWithoutNoticeItemsWriteNothing) {
  NoticeWriteState state = StateFor(0);
  ASSERT_TRUE(WriteField(state, KVT_SUBJECT, std::string("Planning")));
  ASSERT_TRUE(WriteField(state, KVT_AGENTNAME, std::string("kal-agent")));
  ASSERT_TRUE(WriteField(state, KVT_REPEATENTITY, uint32_t{0}));
  EXPECT_TRUE(View().Names().empty());
}

struct StartEndCase {
  int32_t type;
  bool noPurge;
};

class StartAndEndTest : public NoticeOutTest, public ::testing::WithParamInterface<StartEndCase> {};

TEST_P(StartAndEndTest, DurationEndsTheMeetingAfterItsStart) {
  NoticeWriteState state = StateFor(GetParam().type);
  ASSERT_TRUE(WriteField(state, KVT_EVENTDATETIME, Parts(2026, 12, 15, 10, 0)));
  ASSERT_TRUE(WriteField(state, KVT_EVENTDURATION, uint16_t{90}));
  const NoticeView view = View();
  EXPECT_EQ(view.Value("StartDateTime"), "2026-12-15T10:00:00+01:00");
  EXPECT_EQ(view.Value("StartDate"), "2026-12-15T10:00:00+01:00");
  EXPECT_EQ(view.Value("EndDateTime"), "2026-12-15T11:30:00+01:00");
  EXPECT_EQ(view.Has("$NoPurge"), GetParam().noPurge);
  if (GetParam().noPurge) {
    EXPECT_EQ(view.Value("$NoPurge"), "2026-12-15T11:30:00+01:00");
  }
  EXPECT_EQ(state.runningStart, Parts(2026, 12, 15, 11, 30));
}

INSTANTIATE_TEST_SUITE_P(ByMessageType, StartAndEndTest,
                         ::testing::Values(StartEndCase{0, true}, StartEndCase{1, true},
                                           StartEndCase{3, true}, StartEndCase{2, false},
                                           StartEndCase{9, false}, StartEndCase{13, false}));

TEST_F(FieldWriterTest, DurationAcrossMidnightAndMonthEnd) {
  NoticeWriteState state = StateFor(0);
  ASSERT_TRUE(WriteField(state, KVT_EVENTDATETIME, Parts(2026, 12, 31, 23, 0)));
  ASSERT_TRUE(WriteField(state, KVT_EVENTDURATION, uint16_t{120}));
  EXPECT_EQ(View().Value("EndDateTime"), "2027-01-01T01:00:00+01:00");
}

TEST_F(FieldWriterTest, TypeSixTakesItsStartFromTheSubject) {
  NoticeWriteState state = StateFor(6);
  // High word 0x258ED0 (17 December 2026), low word 9:30 UTC in hundredths.
  ASSERT_TRUE(WriteField(state, KVT_SUBJECT, std::string("00258ED000342F60")));
  ASSERT_TRUE(WriteField(state, KVT_EVENTDATETIME, Parts(2026, 1, 1, 8, 0)));
  ASSERT_TRUE(WriteField(state, KVT_EVENTDURATION, uint16_t{60}));
  const NoticeView view = View();
  EXPECT_EQ(view.Value("StartDateTime"), "2026-12-17T10:30:00+01:00");
  EXPECT_EQ(view.Value("StartDate"), "2026-12-17T10:30:00+01:00");
  EXPECT_EQ(view.Value("EndDateTime"), "2026-12-17T11:30:00+01:00");
  EXPECT_FALSE(view.Has("$NoPurge"));
  EXPECT_EQ(state.runningStart, Parts(2026, 1, 1, 8, 0)) << "the duration leaves it";
}

TEST_F(FieldWriterTest, TypeSixFailsWithoutAStartInItsSubject) {
  NoticeWriteState durationFirst = StateFor(6);
  EXPECT_FALSE(WriteField(durationFirst, KVT_EVENTDURATION, uint16_t{60}));
  EXPECT_FALSE(View().Has("EndDateTime"));
  NoticeWriteState plainSubject = StateFor(6);
  EXPECT_FALSE(WriteField(plainSubject, KVT_SUBJECT, std::string("Project review")));
}

// A subject is a start only when it holds two groups of hexadecimal digits that make a
// timestamp; anything else fails the field, and no time is written.
TEST_F(FieldWriterTest, TypeSixSubjectThatIsNoTimestampFails) {
  const struct {
    const char* name;
    const char* subject;
  } cases[] = {
      {"text beginning with a digit", "Budget review"},
      {"text", "Project review"},
      {"empty", ""},
      {"one group", "00258ED0"},
      {"one group and text", "00258ED0 review"},
      {"special timestamp 0", "0000000000000000"},
      {"special timestamp 1", "FFFFFFFFFFFFFFFF"},
      {"day before the year 1", "0000000100342F60"},
      {"time of day past midnight", "00258ED0FFFFFFF0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    NoticeWriteState state = StateFor(6);
    EXPECT_FALSE(WriteField(state, KVT_SUBJECT, std::string(c.subject)));
    EXPECT_FALSE(View().Has("StartDateTime"));
    EXPECT_FALSE(View().Has("StartDate"));
    EXPECT_EQ(Log(), std::vector<std::string>{"PXMTA: Kalvero Conversion error detected in "
                                              "KVT_SUBJECT: no timestamp in the subject"});
  }
}

TEST_F(FieldWriterTest, TypeSixSubjectGroupsMayFollowBlanks) {
  for (const char* subject : {"00258ed000342f60", " 00258ED0 00342F60", "258ED0\t342F60"}) {
    SCOPED_TRACE(subject);
    SetUp();
    NoticeWriteState state = StateFor(6);
    ASSERT_TRUE(WriteField(state, KVT_SUBJECT, std::string(subject)));
    EXPECT_EQ(View().Value("StartDateTime"), "2026-12-17T10:30:00+01:00");
  }
}

TEST_F(FieldWriterTest, TypeTwelveProposesANewTimeForTheScheduledMeeting) {
  ItemRef item = ItemWithUniqueId();
  NoticeWriteState state = StateFor(12);
  ASSERT_TRUE(WriteField(state, KVT_EVENTDATETIME, Parts(2026, 12, 18, 9, 0), item.get()));
  ASSERT_TRUE(WriteField(state, KVT_EVENTDURATION, uint16_t{60}, item.get()));
  const NoticeView view = View();
  EXPECT_EQ(view.Value("NewDate"), "2026-12-18T09:00:00+01:00");
  EXPECT_EQ(view.Value("StartDateTime"), "2026-12-17T10:30:00+01:00");
  EXPECT_EQ(view.Value("StartDate"), "2026-12-17T10:30:00+01:00");
  EXPECT_EQ(view.Value("EndDateTime"), "2026-12-17T11:30:00+01:00");
  const platform::TimeList range = TimeListOf("NewTimeRange");
  EXPECT_TRUE(range.times.empty());
  ASSERT_EQ(range.ranges.size(), 1u);
  EXPECT_EQ(range.ranges[0][0], UtcTimestamp(2026, 12, 18, 8, 0, 0));
  EXPECT_EQ(range.ranges[0][1], UtcTimestamp(2026, 12, 18, 9, 0, 0));
}

TEST_F(FieldWriterTest, TypeTwelveRangeFromAnOpenStartKeepsTheSpecialTimestamp) {
  ItemRef item = ItemWithUniqueId();
  NoticeWriteState state = StateFor(12);
  DateTimeParts open;
  platform::SetMaximumParts(open);
  state.runningStart = open;
  ASSERT_TRUE(WriteField(state, KVT_EVENTDURATION, uint16_t{60}, item.get()));
  platform::Timestamp maximum;
  platform::SetSpecialTimestamp(1, maximum);
  const platform::TimeList range = TimeListOf("NewTimeRange");
  ASSERT_EQ(range.ranges.size(), 1u);
  EXPECT_EQ(range.ranges[0][0], maximum);
  EXPECT_EQ(range.ranges[0][1], maximum);
}

// A marker start is open, and so is its end: the same special timestamp, never the marker's
// bytes read as a clock time.
TEST_F(FieldWriterTest, MarkerStartEndsAtItsSpecialTimestamp) {
  for (const bool maximum : {false, true}) {
    DateTimeParts marker;
    maximum ? platform::SetMaximumParts(marker) : platform::SetMinimumParts(marker);
    const char* special = maximum ? "maximum" : "minimum";
    for (const int32_t type : {0, 2}) {
      SCOPED_TRACE(std::string(special) + ", type " + std::to_string(type));
      SetUp();
      NoticeWriteState state = StateFor(type);
      ASSERT_TRUE(WriteField(state, KVT_EVENTDATETIME, marker));
      ASSERT_TRUE(WriteField(state, KVT_EVENTDURATION, uint16_t{60}));
      const NoticeView view = View();
      EXPECT_EQ(view.Value("StartDateTime"), special);
      EXPECT_EQ(view.Value("EndDateTime"), special);
      if (type == 0) {
        EXPECT_EQ(view.Value("$NoPurge"), special);
      }
      EXPECT_EQ(state.runningStart, marker);
    }
    SCOPED_TRACE(std::string(special) + ", type 12");
    SetUp();
    ItemRef item = NewDecomposedItem(1);
    ASSERT_TRUE(AddItemField(*item, KVT_EVENTUNIQUEID,
                             UniqueId("Anna Berg/Sales/Acme", Parts(2026, 12, 10, 11, 5), marker)));
    NoticeWriteState state = StateFor(12);
    ASSERT_TRUE(WriteField(state, KVT_EVENTDATETIME, Parts(2026, 12, 18, 9, 0), item.get()));
    ASSERT_TRUE(WriteField(state, KVT_EVENTDURATION, uint16_t{60}, item.get()));
    EXPECT_EQ(View().Value("StartDateTime"), special);
    EXPECT_EQ(View().Value("EndDateTime"), special);
  }
}

// A duration is time that passes: a start in the hour that a spring-forward day skips, or a
// meeting across a daylight-saving change, ends that many minutes later, not at that reading
// of the clock.
TEST_F(FieldWriterTest, DurationIsElapsedTimeAcrossDaylightSavingChanges) {
  const struct {
    const char* name;
    DateTimeParts start;
    uint16_t minutes;
    const char* startWritten;
    const char* endWritten;
  } cases[] = {
      {"start in the skipped hour", Parts(2026, 3, 29, 2, 30), 60, "2026-03-29T03:30:00+02:00",
       "2026-03-29T04:30:00+02:00"},
      {"across spring forward", Parts(2026, 3, 29, 1, 30), 60, "2026-03-29T01:30:00+01:00",
       "2026-03-29T03:30:00+02:00"},
      {"across fall back", Parts(2026, 10, 25, 1, 30), 120, "2026-10-25T01:30:00+02:00",
       "2026-10-25T02:30:00+01:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    NoticeWriteState state = StateFor(0);
    ASSERT_TRUE(WriteField(state, KVT_EVENTDATETIME, c.start));
    ASSERT_TRUE(WriteField(state, KVT_EVENTDURATION, c.minutes));
    const NoticeView view = View();
    EXPECT_EQ(view.Value("StartDateTime"), c.startWritten);
    EXPECT_EQ(view.Value("EndDateTime"), c.endWritten);
    EXPECT_EQ(view.Value("$NoPurge"), c.endWritten);
  }
}

TEST_F(FieldWriterTest, TypeSixAndTwelveDurationsAreElapsedTime) {
  // Type 6: 2026-03-29 00:30 UTC (01:30 in Berlin) and two hours.
  const platform::Timestamp start = UtcTimestamp(2026, 3, 29, 0, 30, 0);
  char subject[17];
  std::snprintf(subject, sizeof subject, "%08X%08X", start.high, start.low);
  NoticeWriteState typeSix = StateFor(6);
  ASSERT_TRUE(WriteField(typeSix, KVT_SUBJECT, std::string(subject)));
  ASSERT_TRUE(WriteField(typeSix, KVT_EVENTDURATION, uint16_t{120}));
  EXPECT_EQ(View().Value("EndDateTime"), "2026-03-29T04:30:00+02:00");

  // Type 12: scheduled and proposed at 02:30 on the spring-forward day, for an hour.
  SetUp();
  ItemRef item = NewDecomposedItem(1);
  ASSERT_TRUE(AddItemField(*item, KVT_EVENTUNIQUEID,
                           UniqueId("Anna Berg/Sales/Acme", Parts(2026, 3, 1, 11, 5),
                                    Parts(2026, 3, 29, 2, 30))));
  NoticeWriteState typeTwelve = StateFor(12);
  ASSERT_TRUE(WriteField(typeTwelve, KVT_EVENTDATETIME, Parts(2026, 3, 29, 2, 30), item.get()));
  ASSERT_TRUE(WriteField(typeTwelve, KVT_EVENTDURATION, uint16_t{60}, item.get()));
  EXPECT_EQ(View().Value("EndDateTime"), "2026-03-29T04:30:00+02:00");
  const platform::TimeList range = TimeListOf("NewTimeRange");
  ASSERT_EQ(range.ranges.size(), 1u);
  EXPECT_EQ(range.ranges[0][0], UtcTimestamp(2026, 3, 29, 1, 30, 0));
  EXPECT_EQ(range.ranges[0][1], UtcTimestamp(2026, 3, 29, 2, 30, 0));
}

TEST_F(FieldWriterTest, TypeTwelveFailsWithoutAUniqueIdToStartFrom) {
  ItemRef bare = NewDecomposedItem(1);
  for (const DecomposedItem* item : std::vector<const DecomposedItem*>{nullptr, bare.get()}) {
    SetUp();
    NoticeWriteState state = StateFor(12);
    EXPECT_FALSE(WriteField(state, KVT_EVENTDATETIME, Parts(2026, 12, 18, 9, 0), item));
    EXPECT_FALSE(WriteField(state, KVT_EVENTDURATION, uint16_t{60}, item));
    EXPECT_FALSE(View().Has("StartDateTime"));
    EXPECT_FALSE(View().Has("EndDateTime"));
  }
}

TEST_F(FieldWriterTest, DurationWithoutAStartFails) {
  NoticeWriteState state = StateFor(0);
  EXPECT_FALSE(WriteField(state, KVT_EVENTDURATION, uint16_t{30}));
  EXPECT_FALSE(View().Has("EndDateTime"));
}

TEST_F(FieldWriterTest, LocalPartsOfTimestamps) {
  platform::Timestamp minimum, maximum;
  platform::SetSpecialTimestamp(0, minimum);
  platform::SetSpecialTimestamp(1, maximum);
  DateTimeParts minimumMarker, maximumMarker;
  platform::SetMinimumParts(minimumMarker);
  platform::SetMaximumParts(maximumMarker);
  platform::Timestamp dateOnly = UtcTimestamp(2026, 12, 15, 0, 0, 0);
  dateOnly.low = platform::kNoTimeOfDay;

  EXPECT_EQ(LocalPartsFromTimestamp(minimum), minimumMarker);
  EXPECT_EQ(LocalPartsFromTimestamp(maximum), maximumMarker);
  EXPECT_EQ(LocalPartsFromTimestamp(dateOnly), Parts(2026, 12, 15, 0, 0, 1));
  EXPECT_EQ(LocalPartsFromTimestamp(UtcTimestamp(2026, 12, 15, 9, 0, 7)),
            Parts(2026, 12, 15, 10, 0, 7));
  EXPECT_EQ(LocalPartsFromTimestamp(UtcTimestamp(2026, 7, 1, 22, 30, 0)),
            Parts(2026, 7, 2, 0, 30, 0)) << "summer time";
}

}  // namespace
}  // namespace kvt::testing

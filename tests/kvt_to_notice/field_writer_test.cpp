// The field writer: persons, texts, stage numbers, start and end times by message type, and the
// local time of a timestamp.

#include <cstdio>
#include <string>
#include <string_view>

#include "host_access/local_parts.h"
#include "kvt_to_notice/field_writer_internal.h"
#include "kvt_to_notice/notice_out_fixture.h"
#include "platform/support_library.h"
#include "support/row_name.h"

namespace kvt::testing {
namespace {

// The tests here build a NoticeWriteState with StateFor(type), write one keyword at a time through
// WriteField or KvtInvitationAddField, and then read the resulting notice items back through
// View(). This fixture adds only the item helper below.
class FieldWriterTest : public NoticeOutTest {
 protected:
  // An item whose unique id has the first-scheduled start 2026-12-17 10:30.
  ItemRef ItemWithUniqueId() {
    ItemRef item = NewDecomposedItem(1);
    // EXPECT_TRUE is used instead of ASSERT_TRUE because gtest's ASSERT macros can only be used in
    // functions that return void. The type-twelve tests read the 10:30 first-scheduled start from
    // this unique id, which is why StartDateTime comes out as 2026-12-17T10:30:00+01:00 there.
    EXPECT_TRUE(AddItemField(*item, KVT_EVENTUNIQUEID,
                             UniqueId("Anna Berg/Sales/Acme", Parts(2026, 12, 10, 11, 5, 30),
                                      Parts(2026, 12, 17, 10, 30))));
    return item;
  }
};

// A sender is written twice, to Principal and to INVITEENAME, and both are turned from the
// abbreviated slash form into the CN=/OU=/O= form.
TEST_F(FieldWriterTest, SenderIsPrincipalAndInviteeInCanonicalForm) {
  NoticeWriteState state = StateFor(9);
  ASSERT_TRUE(WriteField(state, KVT_SENDER, Person("Anna Berg/Sales/Acme")));
  const NoticeView view = View();
  EXPECT_EQ(view.Value("Principal"), "CN=Anna Berg/OU=Sales/O=Acme");
  EXPECT_EQ(view.Value("INVITEENAME"), "CN=Anna Berg/OU=Sales/O=Acme");
}

// Under message type 11, KVT_RESPONSE is read as a person name and goes to DELEGEE in canonical
// form, so no Reason item is made.
TEST_F(FieldWriterTest, ResponseIsTheDelegateOfADelegation) {
  NoticeWriteState delegation = StateFor(11);
  ASSERT_TRUE(WriteField(delegation, KVT_RESPONSE, ValueText("Eva Holm/Sales/Acme")));
  EXPECT_EQ(View().Value("DELEGEE"), "CN=Eva Holm/OU=Sales/O=Acme");
  EXPECT_FALSE(View().Has("Reason"));
}

// Under type 10, the same keyword's text goes to Reason unchanged. KVT_RESPONSE2 writes the same
// item, and the second write replaces the first value rather than adding a second one.
TEST_F(FieldWriterTest, ResponseIsTheReasonOfOtherReplies) {
  NoticeWriteState decline = StateFor(10);
  ASSERT_TRUE(WriteField(decline, KVT_RESPONSE, ValueText("Travelling")));
  EXPECT_EQ(View().Value("Reason"), "Travelling");
  EXPECT_FALSE(View().Has("DELEGEE"));
  ASSERT_TRUE(WriteField(decline, KVT_RESPONSE2, ValueText("Back on Monday")));
  EXPECT_EQ(View().Value("Reason"), "Back on Monday");
}

// The body lands in Topic. Its input bytes are code page 1252, and the expected value is the same
// text in the platform character set, so both non-ASCII bytes must be translated, not copied.
TEST_F(FieldWriterTest, TextsAreTranslatedToThePlatformCharacterSet) {
  NoticeWriteState state = StateFor(0);
  ASSERT_TRUE(WriteField(state, KVT_BODY, ValueText("Caf\xE9 at 5 \x80")));  // code page 1252
  EXPECT_EQ(View().Value("Topic"), "Caf\u00E9 at 5 \u20AC");
}

// name is the row name and value is the input bytes in codePage. written is the expected Broadcast
// value after translation. codePage defaults to 1252, so only the double-byte rows set it.
struct BroadcastCase {
  const char* name;
  const char* value;
  const char* written;
  uint32_t codePage = 1252;
};

class BroadcastTest : public NoticeOutTest, public ::testing::WithParamInterface<BroadcastCase> {};

TEST_P(BroadcastTest, KeepsTwoCharactersAndSetsTheAppointmentType) {
  // The native code page is set before StateFor so that the writer reads the value under it.
  platform::SetNativeCodePage(GetParam().codePage);
  NoticeWriteState state = StateFor(0);
  ASSERT_TRUE(WriteField(state, KVT_BROADCAST, ValueText(GetParam().value)));
  // The rows show that the limit is two input bytes, not two characters. "123" keeps "12", and a
  // double-byte character whose trail byte would fall past the limit is left out whole rather than
  // cut in half.
  EXPECT_EQ(View().Value("Broadcast"), GetParam().written);
  // Writing a broadcast also sets AppointmentType to "3", whatever the value.
  EXPECT_EQ(View().Value("AppointmentType"), "3");
}

// The literal "\x82\xA0" "1" is split in two because a C++ hex escape takes every hex digit that
// follows, so "\xA01" would be read as a single escape.
INSTANTIATE_TEST_SUITE_P(Values, BroadcastTest,
                         ::testing::Values(BroadcastCase{"one character", "1", "1"},
                                           BroadcastCase{"three characters", "123", "12"},
                                           // Code page 932: "1" and a double-byte character,
                                           // then the double-byte character first.
                                           BroadcastCase{"half a character left out",
                                                         "1\x82\xA0", "1", 932},
                                           BroadcastCase{"a whole double-byte character",
                                                         "\x82\xA0" "1", "\u3042", 932}),
                         RowName());

// type is the message type given to StateFor and stage is the KVT_MSGSTAGE value written. written
// is both the expected SequenceNum and the value the field must hold afterwards.
struct StageCase {
  const char* name;
  int32_t type;
  uint16_t stage;
  uint16_t written;
};

class StageTest : public NoticeOutTest, public ::testing::WithParamInterface<StageCase> {};

TEST_P(StageTest, OfRepliesIsReplacedInTheMessageToo) {
  const StageCase& c = GetParam();
  NoticeWriteState state = StateFor(c.type);
  // The test calls KvtInvitationAddField directly instead of WriteField so that it keeps the
  // DecomposedField and can see the writer change field.value in place. nullptr means that no item
  // holds the field.
  DecomposedField field{KVT_MSGSTAGE, c.stage};
  ASSERT_TRUE(KvtInvitationAddField(state, field, nullptr));
  EXPECT_EQ(View().Value("SequenceNum"), c.written);
  EXPECT_EQ(std::get<uint16_t>(field.value), c.written);
}

// In these rows, types 9 and 10 give 12 whatever stage they had, even 0. Type 3 gives 1. Types 0
// and 12 keep the stage they were given.
INSTANTIATE_TEST_SUITE_P(ByMessageType, StageTest,
                         ::testing::Values(StageCase{"accepted", 9, 3, 12},
                                           StageCase{"declined", 10, 0, 12},
                                           StageCase{"original sender", 3, 7, 1},
                                           StageCase{"invitation", 0, 5, 5},
                                           StageCase{"counter proposal", 12, 8, 8}),
                         RowName());

TEST_F(FieldWriterTest, OriginalSenderIsTheChair) {
  NoticeWriteState state = StateFor(3);
  // The original sender of a type 3 message is the Chair item, and the name is kept as given.
  ASSERT_TRUE(WriteField(state, KVT_MSGORIGINALSENDER, Person("Karl Lind")));
  EXPECT_EQ(View().Value("Chair"), "Karl Lind");
}

// These three keywords are accepted under type 0 (WriteField returns true) but add no notice item
// at all. Under type 6, the subject instead carries the start.
TEST_F(FieldWriterTest, KeywordsWithoutNoticeItemsWriteNothing) {
  NoticeWriteState state = StateFor(0);
  ASSERT_TRUE(WriteField(state, KVT_SUBJECT, ValueText("Planning")));
  ASSERT_TRUE(WriteField(state, KVT_AGENTNAME, ValueText("kal-agent")));
  ASSERT_TRUE(WriteField(state, KVT_REPEATENTITY, uint32_t{0}));
  EXPECT_TRUE(View().Names().empty());
}

// The rows have no name field, so the suite below builds row names from the type.
struct StartEndCase {
  int32_t type;
  bool noPurge;
};

class StartAndEndTest : public NoticeOutTest, public ::testing::WithParamInterface<StartEndCase> {};

// The start is written both to StartDateTime and to StartDate in local time (+01:00 in December).
// The end is 10:00 plus 90 minutes, which is 11:30. Types 0, 1 and 3 also get a $NoPurge item
// equal to the end, while types 2, 9 and 13 do not.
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
  // After the duration, runningStart holds the computed end rather than the start it was given.
  EXPECT_EQ(state.runningStart, Parts(2026, 12, 15, 11, 30));
}

INSTANTIATE_TEST_SUITE_P(ByMessageType, StartAndEndTest,
                         ::testing::Values(StartEndCase{0, true}, StartEndCase{1, true},
                                           StartEndCase{3, true}, StartEndCase{2, false},
                                           StartEndCase{9, false}, StartEndCase{13, false}),
                         [](const auto& info) {
                           // This produces row names such as "type_9", because StartEndCase has no
                           // name of its own.
                           return "type_" + std::to_string(info.param.type);
                         });

// 23:00 plus 120 minutes carries into the next day, month and year, giving 2027-01-01 01:00 local.
TEST_F(FieldWriterTest, DurationAcrossMidnightAndMonthEnd) {
  NoticeWriteState state = StateFor(0);
  ASSERT_TRUE(WriteField(state, KVT_EVENTDATETIME, Parts(2026, 12, 31, 23, 0)));
  ASSERT_TRUE(WriteField(state, KVT_EVENTDURATION, uint16_t{120}));
  EXPECT_EQ(View().Value("EndDateTime"), "2027-01-01T01:00:00+01:00");
}

// For type 6, the subject sets the start. The KVT_EVENTDATETIME written afterwards does not move
// StartDateTime or StartDate, which stay at 17 December 10:30 local.
TEST_F(FieldWriterTest, TypeSixTakesItsStartFromTheSubject) {
  NoticeWriteState state = StateFor(6);
  // High word 0x258ED0 (17 December 2026), low word 9:30 UTC in hundredths.
  ASSERT_TRUE(WriteField(state, KVT_SUBJECT, ValueText("00258ED000342F60")));
  ASSERT_TRUE(WriteField(state, KVT_EVENTDATETIME, Parts(2026, 1, 1, 8, 0)));
  // The 60 minutes count from the subject's start (10:30 to 11:30), not from the 08:00 event time.
  // Type 6 writes no $NoPurge.
  ASSERT_TRUE(WriteField(state, KVT_EVENTDURATION, uint16_t{60}));
  const NoticeView view = View();
  EXPECT_EQ(view.Value("StartDateTime"), "2026-12-17T10:30:00+01:00");
  EXPECT_EQ(view.Value("StartDate"), "2026-12-17T10:30:00+01:00");
  EXPECT_EQ(view.Value("EndDateTime"), "2026-12-17T11:30:00+01:00");
  EXPECT_FALSE(view.Has("$NoPurge"));
  // Unlike type 0, where runningStart becomes the end, type 6 leaves runningStart at the 08:00
  // event time after the duration.
  EXPECT_EQ(state.runningStart, Parts(2026, 1, 1, 8, 0)) << "the duration leaves it";
}

TEST_F(FieldWriterTest, TypeSixFailsWithoutAStartInItsSubject) {
  NoticeWriteState durationFirst = StateFor(6);
  // With nothing to count from, a type 6 duration returns false and writes no end. A subject
  // without a timestamp also fails, in a fresh state.
  EXPECT_FALSE(WriteField(durationFirst, KVT_EVENTDURATION, uint16_t{60}));
  EXPECT_FALSE(View().Has("EndDateTime"));
  NoticeWriteState plainSubject = StateFor(6);
  EXPECT_FALSE(WriteField(plainSubject, KVT_SUBJECT, ValueText("Project review")));
}

// These cases are shared by the failing and the succeeding subject suites. subject is the raw
// KVT_SUBJECT text.
struct SubjectCase {
  const char* name;
  const char* subject;
};

class TypeSixSubjectTest : public FieldWriterTest,
                           public ::testing::WithParamInterface<SubjectCase> {};

// A subject is a start only when it holds two groups of hexadecimal digits that make a
// timestamp; anything else fails the field, and no time is written.
TEST_P(TypeSixSubjectTest, ThatIsNoTimestampFails) {
  NoticeWriteState state = StateFor(6);
  EXPECT_FALSE(WriteField(state, KVT_SUBJECT, ValueText(GetParam().subject)));
  EXPECT_FALSE(View().Has("StartDateTime"));
  EXPECT_FALSE(View().Has("StartDate"));
  // The failure records both a reason and the keyword's name, so a caller can tell which field was
  // rejected.
  EXPECT_EQ(state.failure.reason, "no timestamp in the subject");
  EXPECT_EQ(state.failure.subject, "KVT_SUBJECT");
}

// The rows cover plain text, an empty subject and a single group with or without text. They also
// cover the two special timestamps, which are refused as starts, and a day or a time of day that
// falls outside the valid range.
INSTANTIATE_TEST_SUITE_P(
    NoTimestamp, TypeSixSubjectTest,
    ::testing::Values(SubjectCase{"text beginning with a digit", "Budget review"},
                      SubjectCase{"text", "Project review"}, SubjectCase{"empty", ""},
                      SubjectCase{"one group", "00258ED0"},
                      SubjectCase{"one group and text", "00258ED0 review"},
                      SubjectCase{"special timestamp 0", "0000000000000000"},
                      SubjectCase{"special timestamp 1", "FFFFFFFFFFFFFFFF"},
                      SubjectCase{"day before the year 1", "0000000100342F60"},
                      SubjectCase{"time of day past midnight", "00258ED0FFFFFFF0"}),
    RowName());

class TypeSixStartSubjectTest : public FieldWriterTest,
                                public ::testing::WithParamInterface<SubjectCase> {};

// Hex digits may be in lower case, blanks may come before each group, and a tab may separate the
// groups. A group shorter than eight digits reads as if zero-padded, so "258ED0\t342F60" gives the
// same start as "00258ED000342F60".
TEST_P(TypeSixStartSubjectTest, GroupsMayFollowBlanks) {
  NoticeWriteState state = StateFor(6);
  ASSERT_TRUE(WriteField(state, KVT_SUBJECT, ValueText(GetParam().subject)));
  EXPECT_EQ(View().Value("StartDateTime"), "2026-12-17T10:30:00+01:00");
}

INSTANTIATE_TEST_SUITE_P(
    Timestamps, TypeSixStartSubjectTest,
    ::testing::Values(SubjectCase{"lower case", "00258ed000342f60"},
                      SubjectCase{"blanks before the groups", " 00258ED0 00342F60"},
                      SubjectCase{"a tab between short groups", "258ED0\t342F60"}),
    RowName());

// For type 12, the proposed time (18 December 09:00) goes to NewDate. StartDateTime, StartDate and
// EndDateTime instead come from the unique id's first-scheduled start, 17 December 10:30, plus the
// 60 minutes.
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
  // NewTimeRange holds a single range and no single times. It runs from the proposed start to that
  // start plus the duration, in UTC: 09:00 local is 08:00 UTC, so the range is 08:00 to 09:00 UTC.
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
  // runningStart is set directly to the maximum marker, with no KVT_EVENTDATETIME written, so the
  // duration is the only field that touches it.
  state.runningStart = open;
  ASSERT_TRUE(WriteField(state, KVT_EVENTDURATION, uint16_t{60}, item.get()));
  platform::Timestamp maximum;
  platform::SetSpecialTimestamp(1, maximum);
  const platform::TimeList range = TimeListOf("NewTimeRange");
  ASSERT_EQ(range.ranges.size(), 1u);
  // Both ends of the range are special timestamp 1. The 60 minutes are not added to an open start.
  EXPECT_EQ(range.ranges[0][0], maximum);
  EXPECT_EQ(range.ranges[0][1], maximum);
}

struct MarkerCase {
  // type is the message type used with StateFor.
  const char* name;  // the special timestamp written for the marker
  int32_t type;
};

// The marker of special timestamp 0 ("minimum") or 1 ("maximum").
DateTimeParts MarkerFor(std::string_view special) {
  DateTimeParts marker;
  // Any string other than "maximum" gives the minimum marker.
  special == "maximum" ? platform::SetMaximumParts(marker) : platform::SetMinimumParts(marker);
  return marker;
}

std::string MarkerRowName(const ::testing::TestParamInfo<MarkerCase>& info) {
  // This produces row names such as "minimum_type_0".
  return std::string(info.param.name) + "_type_" + std::to_string(info.param.type);
}

class MarkerStartTest : public FieldWriterTest, public ::testing::WithParamInterface<MarkerCase> {};

// A marker start is open, and so is its end: the same special timestamp, never the marker's
// bytes read as a clock time.
TEST_P(MarkerStartTest, EndsAtItsSpecialTimestamp) {
  // The special timestamp's name also serves as the expected value of each time item written from
  // the marker.
  const std::string special = GetParam().name;
  const DateTimeParts marker = MarkerFor(special);
  const int32_t type = GetParam().type;
  NoticeWriteState state = StateFor(type);
  ASSERT_TRUE(WriteField(state, KVT_EVENTDATETIME, marker));
  ASSERT_TRUE(WriteField(state, KVT_EVENTDURATION, uint16_t{60}));
  const NoticeView view = View();
  EXPECT_EQ(view.Value("StartDateTime"), special);
  EXPECT_EQ(view.Value("EndDateTime"), special);
  // Only type 0 is expected to carry $NoPurge, matching the StartAndEnd rows, where type 2 has
  // none.
  if (type == 0) {
    EXPECT_EQ(view.Value("$NoPurge"), special);
  }
  // An open start is not advanced by the duration, whereas a clock start becomes the end.
  EXPECT_EQ(state.runningStart, marker);
}

INSTANTIATE_TEST_SUITE_P(Markers, MarkerStartTest,
                         ::testing::Values(MarkerCase{"minimum", 0}, MarkerCase{"minimum", 2},
                                           MarkerCase{"maximum", 0}, MarkerCase{"maximum", 2}),
                         MarkerRowName);

class MarkerFirstStartTest : public FieldWriterTest,
                             public ::testing::WithParamInterface<MarkerCase> {};

// A proposal (type 12) for a meeting whose first-scheduled start is a marker: the scheduled
// times stay open.
TEST_P(MarkerFirstStartTest, EndsAtItsSpecialTimestamp) {
  // The marker is the first-scheduled start in the unique id. The proposed time is an ordinary
  // clock time, yet the scheduled start and end written for type 12 still come out as the special
  // timestamp.
  const std::string special = GetParam().name;
  ItemRef item = NewDecomposedItem(1);
  ASSERT_TRUE(AddItemField(
      *item, KVT_EVENTUNIQUEID,
      UniqueId("Anna Berg/Sales/Acme", Parts(2026, 12, 10, 11, 5), MarkerFor(special))));
  NoticeWriteState state = StateFor(GetParam().type);
  ASSERT_TRUE(WriteField(state, KVT_EVENTDATETIME, Parts(2026, 12, 18, 9, 0), item.get()));
  ASSERT_TRUE(WriteField(state, KVT_EVENTDURATION, uint16_t{60}, item.get()));
  EXPECT_EQ(View().Value("StartDateTime"), special);
  EXPECT_EQ(View().Value("EndDateTime"), special);
}

INSTANTIATE_TEST_SUITE_P(Markers, MarkerFirstStartTest,
                         ::testing::Values(MarkerCase{"minimum", 12}, MarkerCase{"maximum", 12}),
                         MarkerRowName);

// start is the local start parts and minutes is the duration. The two strings are the expected
// StartDateTime, and the EndDateTime that $NoPurge must equal as well.
struct DaylightCase {
  const char* name;
  DateTimeParts start;
  uint16_t minutes;
  const char* startWritten;
  const char* endWritten;
};

class DaylightSavingTest : public FieldWriterTest,
                           public ::testing::WithParamInterface<DaylightCase> {};

// A duration is time that passes: a start in the hour that a spring-forward day skips, or a
// meeting across a daylight-saving change, ends that many minutes later, not at that reading
// of the clock.
TEST_P(DaylightSavingTest, DurationIsElapsedTime) {
  const DaylightCase& c = GetParam();
  NoticeWriteState state = StateFor(0);
  ASSERT_TRUE(WriteField(state, KVT_EVENTDATETIME, c.start));
  ASSERT_TRUE(WriteField(state, KVT_EVENTDURATION, c.minutes));
  const NoticeView view = View();
  EXPECT_EQ(view.Value("StartDateTime"), c.startWritten);
  EXPECT_EQ(view.Value("EndDateTime"), c.endWritten);
  // In the test zone, winter times read +01:00 and summer times read +02:00.
  EXPECT_EQ(view.Value("$NoPurge"), c.endWritten);
}

// A 02:30 start on the spring-forward day does not exist on the clock, so it is written as
// 03:30+02:00 and ends 60 minutes later. 01:30+01:00 is 00:30 UTC, and adding 60 minutes gives
// 01:30 UTC, which is 03:30+02:00. 01:30+02:00 is 23:30 UTC, and adding 120 minutes gives 01:30
// UTC, which is 02:30+01:00.
INSTANTIATE_TEST_SUITE_P(
    Changes, DaylightSavingTest,
    ::testing::Values(DaylightCase{"start in the skipped hour", Parts(2026, 3, 29, 2, 30), 60,
                                   "2026-03-29T03:30:00+02:00", "2026-03-29T04:30:00+02:00"},
                      DaylightCase{"across spring forward", Parts(2026, 3, 29, 1, 30), 60,
                                   "2026-03-29T01:30:00+01:00", "2026-03-29T03:30:00+02:00"},
                      DaylightCase{"across fall back", Parts(2026, 10, 25, 1, 30), 120,
                                   "2026-10-25T01:30:00+02:00", "2026-10-25T02:30:00+01:00"}),
    RowName());

TEST_F(FieldWriterTest, TypeSixDurationIsElapsedTime) {
  // 2026-03-29 00:30 UTC (01:30 in Berlin) and two hours.
  const platform::Timestamp start = UtcTimestamp(2026, 3, 29, 0, 30, 0);
  // Two eight-digit hex groups plus the terminating NUL need 17 chars. %08X zero-pads each word to
  // the form the type 6 subject parser accepts.
  char subject[17];
  std::snprintf(subject, sizeof subject, "%08X%08X", start.high, start.low);
  NoticeWriteState typeSix = StateFor(6);
  ASSERT_TRUE(WriteField(typeSix, KVT_SUBJECT, ValueText(subject)));
  ASSERT_TRUE(WriteField(typeSix, KVT_EVENTDURATION, uint16_t{120}));
  // 00:30 UTC plus 120 minutes is 02:30 UTC, which is 04:30 in summer time.
  EXPECT_EQ(View().Value("EndDateTime"), "2026-03-29T04:30:00+02:00");
}

TEST_F(FieldWriterTest, TypeTwelveDurationIsElapsedTime) {
  // Scheduled and proposed at 02:30 on the spring-forward day, for an hour.
  ItemRef item = NewDecomposedItem(1);
  ASSERT_TRUE(AddItemField(*item, KVT_EVENTUNIQUEID,
                           UniqueId("Anna Berg/Sales/Acme", Parts(2026, 3, 1, 11, 5),
                                    Parts(2026, 3, 29, 2, 30))));
  NoticeWriteState typeTwelve = StateFor(12);
  // The skipped 02:30 resolves to 03:30+02:00, or 01:30 UTC, both for the scheduled start taken
  // from the unique id and for the proposed time. That gives an end of 04:30+02:00 and a range of
  // 01:30 to 02:30 UTC.
  ASSERT_TRUE(WriteField(typeTwelve, KVT_EVENTDATETIME, Parts(2026, 3, 29, 2, 30), item.get()));
  ASSERT_TRUE(WriteField(typeTwelve, KVT_EVENTDURATION, uint16_t{60}, item.get()));
  EXPECT_EQ(View().Value("EndDateTime"), "2026-03-29T04:30:00+02:00");
  const platform::TimeList range = TimeListOf("NewTimeRange");
  ASSERT_EQ(range.ranges.size(), 1u);
  EXPECT_EQ(range.ranges[0][0], UtcTimestamp(2026, 3, 29, 1, 30, 0));
  EXPECT_EQ(range.ranges[0][1], UtcTimestamp(2026, 3, 29, 2, 30, 0));
}

struct TypeTwelveCase {
  const char* name;
  // inItem chooses whether the item without a unique id is passed to WriteField, or nullptr is
  // passed for a message-level field.
  bool inItem;  // the fields stand in an item without a unique id, else in the message
};

class TypeTwelveTest : public NoticeOutTest,
                       public ::testing::WithParamInterface<TypeTwelveCase> {};

TEST_P(TypeTwelveTest, FailsWithoutAUniqueIdToStartFrom) {
  ItemRef bare = NewDecomposedItem(1);
  const DecomposedItem* item = GetParam().inItem ? bare.get() : nullptr;
  NoticeWriteState state = StateFor(12);
  // Both the start and the duration fail when no unique id can be reached. The state then records
  // the step and the reason, and no start or end is written.
  EXPECT_FALSE(WriteField(state, KVT_EVENTDATETIME, Parts(2026, 12, 18, 9, 0), item));
  EXPECT_FALSE(WriteField(state, KVT_EVENTDURATION, uint16_t{60}, item));
  EXPECT_FALSE(View().Has("StartDateTime"));
  EXPECT_FALSE(View().Has("EndDateTime"));
  EXPECT_EQ(state.failure.step, "KvtInvitationAddField");
  EXPECT_EQ(state.failure.reason, "the item has no KVT_EVENTUNIQUEID to give the first start");
}

INSTANTIATE_TEST_SUITE_P(Places, TypeTwelveTest,
                         ::testing::Values(TypeTwelveCase{"message field", false},
                                           TypeTwelveCase{"item without unique id", true}),
                         RowName());

TEST_F(FieldWriterTest, DurationWithoutAStartFails) {
  NoticeWriteState state = StateFor(0);
  // Under type 0, a duration with no earlier start returns false and writes no end.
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

  // Special timestamps come back as the matching marker parts, not as clock readings.
  EXPECT_EQ(LocalPartsFromTimestamp(minimum), minimumMarker);
  EXPECT_EQ(LocalPartsFromTimestamp(maximum), maximumMarker);
  // A date-only timestamp keeps its date without the UTC-to-local shift that a real time gets, and
  // yields the parts shown.
  EXPECT_EQ(LocalPartsFromTimestamp(dateOnly), Parts(2026, 12, 15, 0, 0, 1));
  // Real times are shifted into local time: 09:00:07 UTC is 10:00:07 in winter. In summer, 22:30
  // UTC on 1 July moves past midnight to 00:30 on 2 July.
  EXPECT_EQ(LocalPartsFromTimestamp(UtcTimestamp(2026, 12, 15, 9, 0, 7)),
            Parts(2026, 12, 15, 10, 0, 7));
  EXPECT_EQ(LocalPartsFromTimestamp(UtcTimestamp(2026, 7, 1, 22, 30, 0)),
            Parts(2026, 7, 2, 0, 30, 0))
      << "summer time";
}

}  // namespace
}  // namespace kvt::testing

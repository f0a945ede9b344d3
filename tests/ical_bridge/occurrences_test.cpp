// Messages about one occurrence of a repeating meeting, as clients and RFC 5546 send them: the
// occurrence changes, never the series; what KVT cannot say is refused, naming the occurrence.

#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "kvt_format/generated_messages.h"

namespace kvt::ical {
namespace {

using testing::At;
using testing::BridgeTest;
using testing::Calendar;
using testing::Sample;
using testing::TypeOf;
using testing::Unfolded;

class Occurrences : public BridgeTest {
 protected:
  // The KVT text of an iCalendar sample; fails the test when refused.
  std::string Read(const std::string& ics) {
    auto text = FromIcs(ics);
    EXPECT_TRUE(text) << last_.failure.reason;
    return text.value_or("");
  }
  template <typename T>
  std::vector<T> Values(const std::string& kvtText, int32_t keyword) {
    std::vector<T> values;
    MessagePtr message = KvtDecomposeKvt(kvtText);
    if (!message) return values;
    for (const auto& field : message->items.front()->fields) {
      if (field.keyword == keyword) values.push_back(std::get<T>(field.value));
    }
    ReleaseDecomposedMessage(message);
    return values;
  }
  // The RECURRENCE-ID that names an occurrence by its original start, a line of its own.
  static std::string RecurrenceIdLine(const DateTimeParts& original) {
    char line[64];
    std::snprintf(line, sizeof line,
                  "\r\nRECURRENCE-ID;TZID=Europe/Berlin:%04u%02u%02uT%02u%02u00\r\n", original.year,
                  original.month, original.day, original.hour, original.minute);
    return line;
  }
  // decode(from-ics(to-ics(T))) == decode(T), and the iCalendar text between.
  std::string ExpectRoundTrip(const std::string& kvtText) {
    const std::string ics = ToIcs(kvtText);
    auto back = FromIcs(ics);
    EXPECT_TRUE(back) << last_.failure.reason << "\n" << ics;
    if (!back) return ics;
    MessagePtr expected = KvtDecomposeKvt(kvtText), actual = KvtDecomposeKvt(*back);
    EXPECT_EQ(kvt::testing::FirstDifference(*expected, *actual), "") << ics;
    ReleaseDecomposedMessage(expected);
    ReleaseDecomposedMessage(actual);
    return ics;
  }
};

// A weekly meeting with one occurrence moved and one cancelled in VEVENTs of their own (khal):
// the moved one at its new time, the cancelled one gone, the others as the rule has them.
TEST_F(Occurrences, OverridesWithTheirMasterChangeTheirOccurrencesOnly) {
  const std::string kvtText = Read(Sample("khal-recuid-cancelled.ics"));
  const auto dates = Values<CustomDates>(kvtText, KVT_REPEATCUSTOM);
  ASSERT_EQ(dates.size(), 1u);
  EXPECT_EQ(dates[0].starts, (std::vector<DateTimeParts>{
                                 At(2014, 6, 30, 7, 0), At(2014, 7, 7, 9, 0), At(2014, 7, 21, 7, 0),
                                 At(2014, 7, 28, 7, 0), At(2014, 8, 4, 7, 0)}));
  EXPECT_EQ(dates[0].ends[1], At(2014, 7, 7, 14, 0));
  EXPECT_EQ(dates[0].ends[2], At(2014, 7, 21, 12, 0));
  EXPECT_TRUE(last_.warnings.empty());
}

// DAVx5's endless daily meeting with ten overrides in London time: each moved occurrence at its
// own instant, the excluded ones gone.
TEST_F(Occurrences, ManyOverridesInAnotherZone) {
  const std::string kvtText = Read(Sample("davx5-daily-exdates-overrides.ics"));
  const auto dates = Values<CustomDates>(kvtText, KVT_REPEATCUSTOM);
  ASSERT_EQ(dates.size(), 1u);
  const auto& starts = dates[0].starts;
  auto has = [&](const DateTimeParts& start) {
    return std::find(starts.begin(), starts.end(), start) != starts.end();
  };
  EXPECT_TRUE(has(At(2024, 1, 13, 19, 30)));  // moved from 18:00 to 18:30 London
  EXPECT_FALSE(has(At(2024, 1, 13, 19, 0)));
  EXPECT_TRUE(has(At(2024, 12, 26, 20, 30)));  // ends after midnight
  EXPECT_FALSE(has(At(2024, 1, 12, 19, 0)));   // excluded
  EXPECT_TRUE(has(At(2024, 1, 14, 19, 0)));
}

// RFC 5546's monthly meeting, then a message about one occurrence each: moved, cancelled,
// countered. Each names its occurrence by the meeting's unique id with the occurrence's original
// start, carries no repetition, and goes back out with the meeting's UID and its RECURRENCE-ID.
TEST_F(Occurrences, AMessageAboutOneOccurrenceNamesItAndGoesBackOut) {
  const std::string series = Read(Sample("rfc5546-4.4.2-monthly-request.ics"));
  const auto seriesId = Values<EventUniqueId>(series, KVT_EVENTUNIQUEID).at(0);
  struct Case {
    const char* sample;
    int32_t type;
    DateTimeParts original, start;
    const char* method;
  } cases[] = {
      {"rfc5546-4.4.2-modify-instance.ics", 1, At(1997, 7, 1, 23, 0), At(1997, 7, 3, 23, 0),
       "REQUEST"},
      {"rfc5546-4.4.3-cancel-instance.ics", 2, At(1997, 8, 1, 23, 0), At(1997, 8, 1, 23, 0),
       "CANCEL"},
      {"rfc5546-4.4.9-counter-instance.ics", 12, At(1997, 7, 15, 23, 0), At(1997, 7, 16, 0, 0),
       "COUNTER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample);
    const std::string kvtText = Read(Sample(c.sample));
    EXPECT_EQ(TypeOf(kvtText), c.type);
    const auto id = Values<EventUniqueId>(kvtText, KVT_EVENTUNIQUEID).at(0);
    EXPECT_EQ(id.chair, seriesId.chair);
    EXPECT_EQ(id.created, seriesId.created);
    EXPECT_EQ(id.firstStart, c.original);
    EXPECT_EQ(Values<DateTimeParts>(kvtText, KVT_EVENTDATETIME), std::vector{c.start});
    EXPECT_TRUE(Values<RepeatRule>(kvtText, KVT_REPEATALGORITHM).empty());
    EXPECT_TRUE(Values<CustomDates>(kvtText, KVT_REPEATCUSTOM).empty());

    const std::string ics = Unfolded(ExpectRoundTrip(kvtText));
    EXPECT_NE(ics.find("\r\nMETHOD:" + std::string(c.method) + "\r\n"), std::string::npos);
    EXPECT_NE(ics.find("\r\nUID:guid-1@example.com\r\n"), std::string::npos) << ics;
    EXPECT_NE(ics.find(RecurrenceIdLine(c.original)), std::string::npos) << ics;
    EXPECT_EQ(ics.find("RRULE", ics.find("BEGIN:VEVENT")), std::string::npos) << ics;
  }
}

// The KVT side moves one occurrence of a repeating meeting that was written out before: its
// message (an update whose unique id has the occurrence's original start as the first start)
// goes out with the meeting's UID and the occurrence's RECURRENCE-ID, never with a UID of its
// own, whether the meeting was born on the KVT side or came from a calendar client.
TEST_F(Occurrences, AnOccurrenceMovedOnTheKvtSideKeepsTheMeetingsUid) {
  struct Case {
    const char* name;
    std::string series;  // the meeting's KVT text
    DateTimeParts original, moved;
  } cases[] = {
      {"born on the KVT side", testing::ExampleKvt("repeat-weekly.kvt"), At(2027, 1, 12, 9, 0),
       At(2027, 1, 12, 10, 30)},
      {"from a calendar client", Read(testing::ProjectFile("examples/ics/weekly.ics")),
       At(2027, 1, 18, 8, 30), At(2027, 1, 19, 8, 30)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string seriesIcs = Unfolded(ToIcs(c.series));
    const std::size_t uidAt = seriesIcs.find("\r\nUID:") + 6;
    const std::string uid = seriesIcs.substr(uidAt, seriesIcs.find("\r\n", uidAt) - uidAt);

    // The same meeting's update about one occurrence, as the KVT side writes it.
    MessagePtr message = KvtDecomposeKvt(c.series);
    ASSERT_TRUE(message);
    message->type = 1;
    auto& fields = message->items.front()->fields;
    std::erase_if(fields, [](const DecomposedField& f) {
      return f.keyword == KVT_REPEATALGORITHM || f.keyword == KVT_REPEATENTITY ||
             f.keyword == KVT_REPEATCUSTOM;
    });
    for (auto& field : fields) {
      if (field.keyword == KVT_EVENTUNIQUEID) {
        std::get<EventUniqueId>(field.value).firstStart = c.original;
      }
      if (field.keyword == KVT_EVENTDATETIME) field.value = c.moved;
      if (field.keyword == KVT_MSGSTAGE) field.value = uint16_t{3};
    }
    const auto occurrence = KvtComposeKvt(*message);
    ReleaseDecomposedMessage(message);
    ASSERT_TRUE(occurrence);

    const std::string ics = Unfolded(ExpectRoundTrip(*occurrence));
    EXPECT_NE(ics.find("\r\nUID:" + uid + "\r\n"), std::string::npos) << ics;
    EXPECT_NE(ics.find(RecurrenceIdLine(c.original)), std::string::npos) << ics;
  }
}

// Where KVT has no faithful form, the message is refused, naming the occurrence; the series is
// never touched.
TEST_F(Occurrences, WhatKvtCannotSayIsRefusedNamingTheOccurrence) {
  const std::string cancel = Sample("rfc5546-4.4.3-cancel-instance.ics");
  EXPECT_FALSE(FromIcs(cancel));
  EXPECT_EQ(last_.failure.reason,
            "RECURRENCE-ID 19970801T210000Z of UID guid-1@example.com: the meeting is unknown "
            "here, so its occurrence cannot be named");
  EXPECT_EQ(last_.failure.line, 12);

  Read(Sample("rfc5546-4.4.2-monthly-request.ics"));
  std::string future = cancel;
  future.replace(future.find("RECURRENCE-ID:"), 14, "RECURRENCE-ID;RANGE=THISANDFUTURE:");
  EXPECT_FALSE(FromIcs(future));
  EXPECT_EQ(last_.failure.reason,
            "RECURRENCE-ID 19970801T210000Z of UID guid-1@example.com changes that occurrence and "
            "all later ones (RANGE=THISANDFUTURE): KVT has no such change");
  std::string first = cancel;
  first.replace(first.find("19970801T210000Z"), 16, "19970601T210000Z");
  EXPECT_FALSE(FromIcs(first));
  EXPECT_EQ(last_.failure.reason,
            "RECURRENCE-ID 19970601T210000Z of UID guid-1@example.com is the meeting's first "
            "occurrence, which KVT names as the whole meeting");
  const std::string two = Calendar(
      "CANCEL",
      "BEGIN:VEVENT\nUID:guid-1@example.com\nRECURRENCE-ID:19970801T210000Z\nEND:VEVENT\n"
      "BEGIN:VEVENT\nUID:guid-1@example.com\nRECURRENCE-ID:19970901T210000Z\nEND:VEVENT\n");
  EXPECT_FALSE(FromIcs(two));
  EXPECT_EQ(last_.failure.reason,
            "several occurrences (RECURRENCE-ID) of UID guid-1@example.com without the meeting "
            "they belong to: send them one by one");
}

}  // namespace
}  // namespace kvt::ical

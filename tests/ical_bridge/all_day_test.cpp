// All-day meetings and the messages about their occurrences, in server zones east and west of
// UTC and in UTC: a DATE is a day in every zone, both ways, with repeat rules, listed dates and
// overrides; an occurrence of an all-day series is named by its date.

#include <gtest/gtest.h>

#include "bridge_fixture.h"
#include "kvt_format/generated_messages.h"
#include "support/row_name.h"

namespace kvt::ical {
namespace {

using testing::At;
using testing::BridgeTest;
using testing::Calendar;
using testing::FieldValues;
using testing::Sample;
using testing::Unfolded;

struct Zone {
  const char* name;
  const char* zone;
};

constexpr const char* kAllDay =
    "BEGIN:VEVENT\nUID:allday-1@client.example\nDTSTAMP:20261201T080000Z\n"
    "ORGANIZER;CN=Lena Hofmann:mailto:lena@acme.example\nSUMMARY:Offsite\n";

class AllDay : public BridgeTest, public ::testing::WithParamInterface<Zone> {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    platform::SetServerTimeZone(GetParam().zone);
    settings_.timeZone = GetParam().zone;
  }
  // from-ics, to-ics of its KVT text and from-ics again: the KVT texts alike, and the text
  // between without a time of day.
  std::string BothWays(const std::string& ics) {
    auto kvtText = FromIcs(ics);
    EXPECT_TRUE(kvtText) << last_.failure.reason;
    if (!kvtText) return {};
    const std::string back = Unfolded(ToIcs(*kvtText));
    auto again = FromIcs(back);
    EXPECT_TRUE(again) << last_.failure.reason << "\n" << back;
    if (!again) return back;
    MessagePtr first = KvtDecomposeKvt(*kvtText), second = KvtDecomposeKvt(*again);
    EXPECT_EQ(kvt::testing::FirstDifference(*first, *second), "") << back;
    ReleaseDecomposedMessage(first);
    ReleaseDecomposedMessage(second);
    EXPECT_EQ(back.find("T000000"), std::string::npos) << back;
    return back;
  }
};

// Evolution's weekly series on Wednesdays, its UNTIL midnight of its own zone written in UTC:
// the rule ends on the date of its last occurrence, 27 June, in every zone.
TEST_P(AllDay, AWeeklySeriesWithAUtcUntil) {
  MessagePtr message = Read(Sample("evolution-allday-weekly-utc-until.ics"));
  ASSERT_TRUE(message);
  EXPECT_EQ(FieldValues<DateTimeParts>(*message, KVT_EVENTDATETIME),
            std::vector{At(2018, 4, 25, 0, 0)});
  EXPECT_EQ(FieldValues<uint16_t>(*message, KVT_EVENTDURATION), std::vector<uint16_t>{1440});
  const auto rules = FieldValues<RepeatRule>(*message, KVT_REPEATALGORITHM);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].until, At(2018, 6, 27, 0, 0));
  ReleaseDecomposedMessage(message);
  const std::string back = BothWays(Sample("evolution-allday-weekly-utc-until.ics"));
  EXPECT_NE(back.find("DTSTART;VALUE=DATE:20180425\r\nDTEND;VALUE=DATE:20180426\r\n"),
            std::string::npos)
      << back;
  EXPECT_NE(back.find("RRULE:FREQ=WEEKLY;UNTIL=20180627;BYDAY=WE"), std::string::npos) << back;
}

// A weekly event of two days, its UNTIL a UTC time as Google writes it.
TEST_P(AllDay, AWeeklyEventOfTwoDays) {
  const std::string back = BothWays(
      Calendar("REQUEST", std::string(kAllDay) +
                              "DTSTART;VALUE=DATE:20270104\nDTEND;VALUE=DATE:20270106\n"
                              "RRULE:FREQ=WEEKLY;UNTIL=20270201T045959Z;BYDAY=MO\nEND:VEVENT\n"));
  EXPECT_NE(back.find("DTEND;VALUE=DATE:20270106\r\n"), std::string::npos) << back;
  EXPECT_NE(back.find("UNTIL=20270201;"), std::string::npos) << back;
}

// Every weekday: KVT lists the dates, which go out as dates.
TEST_P(AllDay, AWeekdaySeriesIsListedAsDates) {
  const std::string ics =
      Calendar("REQUEST", std::string(kAllDay) +
                              "DTSTART;VALUE=DATE:20270104\nDTEND;VALUE=DATE:20270105\n"
                              "RRULE:FREQ=WEEKLY;COUNT=7;BYDAY=MO,TU,WE,TH,FR\nEND:VEVENT\n");
  MessagePtr message = Read(ics);
  ASSERT_TRUE(message);
  const auto dates = FieldValues<CustomDates>(*message, KVT_REPEATCUSTOM);
  ASSERT_EQ(dates.size(), 1u);
  EXPECT_EQ(dates[0].starts,
            (std::vector{At(2027, 1, 4, 0, 0), At(2027, 1, 5, 0, 0), At(2027, 1, 6, 0, 0),
                         At(2027, 1, 7, 0, 0), At(2027, 1, 8, 0, 0), At(2027, 1, 11, 0, 0),
                         At(2027, 1, 12, 0, 0)}));
  EXPECT_EQ(dates[0].ends[6], At(2027, 1, 13, 0, 0));
  ReleaseDecomposedMessage(message);
  const std::string back = BothWays(ics);
  EXPECT_NE(back.find("DTSTART;VALUE=DATE:20270104\r\n"), std::string::npos) << back;
  EXPECT_NE(back.find("RDATE;VALUE=DATE:20270111\r\n"), std::string::npos) << back;
}

// Overrides by date: one occurrence cancelled, one excluded by a UTC EXDATE at midnight.
TEST_P(AllDay, OverridesAndExclusionsByDate) {
  const std::string ics = Calendar(
      "REQUEST", std::string(kAllDay) +
                     "DTSTART;VALUE=DATE:20270104\nDTEND;VALUE=DATE:20270105\n"
                     "RRULE:FREQ=DAILY;COUNT=5\nEXDATE:20270106T000000Z\nEND:VEVENT\n"
                     "BEGIN:VEVENT\nUID:allday-1@client.example\nDTSTAMP:20261201T080000Z\n"
                     "RECURRENCE-ID;VALUE=DATE:20270107\nSTATUS:CANCELLED\nEND:VEVENT\n");
  MessagePtr message = Read(ics);
  ASSERT_TRUE(message);
  const auto dates = FieldValues<CustomDates>(*message, KVT_REPEATCUSTOM);
  ASSERT_EQ(dates.size(), 1u);
  EXPECT_EQ(dates[0].starts,
            (std::vector{At(2027, 1, 4, 0, 0), At(2027, 1, 5, 0, 0), At(2027, 1, 8, 0, 0)}));
  ReleaseDecomposedMessage(message);
  BothWays(ics);
}

// One occurrence moved to a time of day: iCalendar's occurrences are all dates or all times, so
// the series goes out with times, and to-ics says so.
TEST_P(AllDay, AnOccurrenceMovedToATimeOfDaySaysTheSeriesGoesOutWithTimes) {
  const std::string ics = Calendar(
      "REQUEST", std::string(kAllDay) +
                     "DTSTART;VALUE=DATE:20270104\nDTEND;VALUE=DATE:20270105\n"
                     "RRULE:FREQ=DAILY;COUNT=3\nEND:VEVENT\n"
                     "BEGIN:VEVENT\nUID:allday-1@client.example\nDTSTAMP:20261201T080000Z\n"
                     "RECURRENCE-ID;VALUE=DATE:20270105\nDTSTART:20270105T140000\n"
                     "DTEND:20270106T140000\nEND:VEVENT\n");
  auto kvtText = FromIcs(ics);
  ASSERT_TRUE(kvtText) << last_.failure.reason;
  const std::string back = Unfolded(ToIcs(*kvtText));
  EXPECT_EQ(back.find("DTSTART;VALUE=DATE"), std::string::npos) << back;
  bool warned = false;
  for (const std::string& warning : toIcsWarnings_) {
    warned = warned || warning.find("not as an all-day meeting") != std::string::npos;
  }
  EXPECT_TRUE(warned) << back;
}

// Evolution's detached occurrence of its all-day series (RECURRENCE-ID:20180502T000000Z, a UTC
// midnight against a series of dates) names the occurrence of 2 May, whatever the zone; sent
// back, it names that date again.
TEST_P(AllDay, ADetachedOccurrenceIsNamedByItsDate) {
  MessagePtr series = Read(Sample("evolution-allday-weekly-utc-until.ics"));
  ASSERT_TRUE(series);
  const auto seriesId = FieldValues<EventUniqueId>(*series, KVT_EVENTUNIQUEID);
  ReleaseDecomposedMessage(series);
  auto kvtText = FromIcs(Sample("evolution-detached-instance.ics"));
  ASSERT_TRUE(kvtText) << last_.failure.reason;
  MessagePtr occurrence = KvtDecomposeKvt(*kvtText);
  ASSERT_TRUE(occurrence);
  const auto id = FieldValues<EventUniqueId>(*occurrence, KVT_EVENTUNIQUEID);
  ASSERT_EQ(id.size(), 1u);
  EXPECT_EQ(id[0].firstStart, At(2018, 5, 2, 0, 0));
  EXPECT_EQ(id[0].chair, seriesId.at(0).chair);
  EXPECT_EQ(id[0].created, seriesId.at(0).created);
  ReleaseDecomposedMessage(occurrence);
  const std::string back = Unfolded(ToIcs(*kvtText));
  EXPECT_NE(back.find("UID:invite-detached\r\nRECURRENCE-ID;VALUE=DATE:20180502\r\n"),
            std::string::npos)
      << back;
}

// The forms a client names an occurrence of an all-day series with: a DATE, a UTC midnight; and
// of a timed series in New York: its local time there. Each names the same occurrence as its
// date or instant; RANGE=THISANDFUTURE is refused, naming it.
TEST_P(AllDay, OccurrenceForms) {
  const std::string timed =
      "BEGIN:VEVENT\nUID:timed-1@client.example\nDTSTAMP:20261201T080000Z\n"
      "ORGANIZER;CN=Lena Hofmann:mailto:lena@acme.example\nSUMMARY:Sync\n";
  ASSERT_TRUE(
      FromIcs(Calendar("REQUEST", std::string(kAllDay) + "DTSTART;VALUE=DATE:20270104\n"
                                                         "RRULE:FREQ=DAILY;COUNT=5\nEND:VEVENT\n")))
      << last_.failure.reason;
  ASSERT_TRUE(FromIcs(Calendar("REQUEST", timed + "DTSTART;TZID=America/New_York:20270104T090000\n"
                                                  "DURATION:PT1H\nRRULE:FREQ=DAILY;COUNT=5\n"
                                                  "END:VEVENT\n")))
      << last_.failure.reason;
  // 09:00 in New York on 6 January on the server's clock.
  const DateTimeParts nine = [&] {
    MessagePtr probe =
        Read(Calendar("PUBLISH",
                      "BEGIN:VEVENT\nDTSTAMP:20261201T080000Z\n"
                      "DTSTART;TZID=America/New_York:20270106T090000\nEND:VEVENT\n"));
    const auto starts = FieldValues<DateTimeParts>(*probe, KVT_EVENTDATETIME);
    ReleaseDecomposedMessage(probe);
    return starts.at(0);
  }();
  struct Form {
    const char* name;
    std::string event;
    std::optional<DateTimeParts> original;  // none: refused
    std::string reason;
  } forms[] = {
      {"a DATE", std::string(kAllDay) + "RECURRENCE-ID;VALUE=DATE:20270106\n", At(2027, 1, 6, 0, 0),
       ""},
      {"a UTC midnight", std::string(kAllDay) + "RECURRENCE-ID:20270106T000000Z\n",
       At(2027, 1, 6, 0, 0), ""},
      {"a local time in the series' zone",
       timed + "RECURRENCE-ID;TZID=America/New_York:20270106T090000\n", nine, ""},
      {"this and future",
       timed + "RECURRENCE-ID;RANGE=THISANDFUTURE;TZID=America/New_York:"
               "20270106T090000\n",
       std::nullopt, "(RANGE=THISANDFUTURE): KVT has no such change"},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    auto kvtText = FromIcs(Calendar("CANCEL", form.event + "STATUS:CANCELLED\nEND:VEVENT\n"));
    if (!form.original) {
      EXPECT_FALSE(kvtText);
      EXPECT_NE(last_.failure.reason.find(form.reason), std::string::npos) << last_.failure.reason;
      EXPECT_NE(last_.failure.reason.find("RECURRENCE-ID 20270106T090000 of UID timed-1"),
                std::string::npos)
          << last_.failure.reason;
      continue;
    }
    ASSERT_TRUE(kvtText) << last_.failure.reason;
    MessagePtr message = KvtDecomposeKvt(*kvtText);
    const auto id = FieldValues<EventUniqueId>(*message, KVT_EVENTUNIQUEID);
    ReleaseDecomposedMessage(message);
    ASSERT_EQ(id.size(), 1u);
    EXPECT_EQ(id[0].firstStart, *form.original);
  }
}

// A weekly all-day meeting born on the KVT side goes out all-day, and a message about one of
// its occurrences names it by its date; both come back as they were.
TEST_P(AllDay, AKvtBornMeetingAndItsOccurrence) {
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  std::string meeting = testing::ExampleKvt("repeat-weekly.kvt");
  meeting = replace(meeting, "27::05012027990900", "27::05012027990000");
  meeting = replace(meeting, "29::15", "29::1440");
  meeting = replace(meeting, "05012027990900|09022027990900|", "05012027990000|09022027990000|");
  meeting = replace(meeting, "|1610000000|05012027990900", "|1610000000|05012027990000");
  const std::string ics = Unfolded(ToIcs(meeting));
  EXPECT_NE(ics.find("DTSTART;VALUE=DATE:20270105\r\nDTEND;VALUE=DATE:20270106\r\n"),
            std::string::npos)
      << ics;
  EXPECT_NE(ics.find("UNTIL=20270209;"), std::string::npos) << ics;
  std::string occurrence =
      replace(meeting, "|1610000000|05012027990000", "|1610000000|12012027990000");
  occurrence = replace(occurrence, "27::05012027990000", "27::12012027990000");
  occurrence = replace(occurrence, "32:43:05012027990000|09022027990000|1|6|1|0|1|0|2\r\n", "");
  const std::string one = Unfolded(ToIcs(occurrence));
  EXPECT_NE(one.find("RECURRENCE-ID;VALUE=DATE:20270112\r\n"), std::string::npos) << one;
  auto back = FromIcs(one);
  ASSERT_TRUE(back) << last_.failure.reason;
  MessagePtr read = KvtDecomposeKvt(*back), expected = KvtDecomposeKvt(occurrence);
  EXPECT_EQ(kvt::testing::FirstDifference(*expected, *read), "") << one;
  ReleaseDecomposedMessage(read);
  ReleaseDecomposedMessage(expected);
}

INSTANTIATE_TEST_SUITE_P(ServerZones, AllDay,
                         ::testing::Values(Zone{"Berlin", "Europe/Berlin"},
                                           Zone{"New York", "America/New_York"},
                                           Zone{"Tokyo", "Asia/Tokyo"}, Zone{"UTC", "UTC"}),
                         kvt::testing::RowName());

}  // namespace
}  // namespace kvt::ical

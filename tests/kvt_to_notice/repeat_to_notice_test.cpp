// Repeat rules and lists of dates as the notice's repeat items.

#include <set>
#include <string>

#include "kvt_to_notice/field_writer_internal.h"
#include "kvt_to_notice/notice_out_fixture.h"

namespace kvt::testing {
namespace {

using Json = nlohmann::json;

// expected holds only the items a row checks, so any item the row leaves out is not looked at.
struct RuleCase {
  const char* name;
  RepeatRule rule;
  Json expected;  // item name -> value; null: the item is absent
};

// Every rule starts on 2027-01-05 at 09:00 and ends on 2027-03-30 at 09:00, so the rows differ
// only in the seven numbers, given in the order of the rule's fields.
RepeatRule Rule(uint16_t unit, int32_t adjust, uint16_t interval, uint16_t how, uint16_t count,
                uint16_t forUnit, uint16_t weekends) {
  RepeatRule rule;
  rule.start = Parts(2027, 1, 5, 9, 0);
  rule.until = Parts(2027, 3, 30, 9, 0);
  rule.unit = unit;
  rule.adjust = adjust;
  rule.interval = interval;
  rule.how = how;
  rule.count = count;
  rule.forUnit = forUnit;
  rule.weekends = weekends;
  return rule;
}

class RepeatRuleTest : public NoticeOutTest, public ::testing::WithParamInterface<RuleCase> {};

// The rule goes through the field writer alone with message type 0, so no notice items are written
// next to the repeat items.
TEST_P(RepeatRuleTest, WritesTheRepeatItems) {
  NoticeWriteState state = StateFor(0);
  ASSERT_TRUE(WriteField(state, KVT_REPEATALGORITHM, GetParam().rule));
  const NoticeView view = View();
  for (const auto& [name, value] : GetParam().expected.items()) {
    // A null in expected compares against Value of an absent item, and each mismatch names the
    // item.
    EXPECT_EQ(view.Value(name), value) << name;
  }
}

// Mappings the rows fix. Unit 0, 1, 2, 3, 4 and 5 give D, W, MD, MP, YD and C, and the unknown
// unit 6 falls back to D. For units 1 to 3 the interval is written one higher (0 gives "1", 7
// gives "8"), while unit 0 with interval 8 gives "1". Adjust 14 on unit 2 gives "15", and adjust 9
// on unit 3 gives "2.2". How 1 is "F" with RepeatFor as a number; how 0 is "U" with RepeatUntil.
// The until date shows +02:00 because Berlin summer time has begun by March 30.
INSTANTIATE_TEST_SUITE_P(
    Rules, RepeatRuleTest,
    ::testing::Values(
        RuleCase{"WeeklyForFiveWeeks",
                 Rule(1, 3, 0, 1, 5, 1, 0),
                 {{"KalRepeat", "1"},
                  {"RepeatAdjust", "3"},
                  {"RepeatUnit", "W"},
                  {"RepeatInterval", "1"},
                  {"RepeatHow", "F"},
                  {"RepeatForUnit", "W"},
                  {"RepeatFor", 5},
                  {"RepeatWeekends", "D"},
                  {"Broadcast", "1"},
                  {"RepeatUntil", nullptr}}},
        RuleCase{"MonthlyByDate",
                 Rule(2, 14, 1, 1, 3, 2, 1),
                 {{"RepeatAdjust", "15"},
                  {"RepeatUnit", "MD"},
                  {"RepeatInterval", "2"},
                  {"RepeatForUnit", "M"},
                  {"RepeatWeekends", "F"}}},
        RuleCase{"MonthlyByPosition",
                 Rule(3, 9, 7, 1, 2, 3, 4),
                 {{"RepeatAdjust", "2.2"},
                  {"RepeatUnit", "MP"},
                  {"RepeatInterval", "8"},
                  {"RepeatForUnit", "Y"},
                  {"RepeatWeekends", "X"}}},
        RuleCase{"MonthlyByFirstPosition",
                 Rule(3, 0, 0, 1, 2, 4, 3),
                 {{"RepeatAdjust", "1.0"}, {"RepeatForUnit", "D"}, {"RepeatWeekends", "N"}}},
        RuleCase{"UntilADate",
                 Rule(0, 5, 8, 0, 9, 1, 5),
                 {{"RepeatAdjust", nullptr},
                  {"RepeatUnit", "D"},
                  {"RepeatInterval", "1"},
                  {"RepeatHow", "U"},
                  {"RepeatUntil", "2027-03-30T09:00:00+02:00"},
                  {"RepeatFor", 2},
                  {"RepeatForUnit", nullptr},
                  {"RepeatWeekends", "D"}}},
        RuleCase{"UnknownUnit",
                 Rule(6, 5, 0, 1, 1, 0, 0),
                 {{"RepeatAdjust", nullptr}, {"RepeatUnit", "D"}}},
        RuleCase{
            "Yearly", Rule(4, 5, 0, 1, 1, 0, 0), {{"RepeatAdjust", nullptr}, {"RepeatUnit", "YD"}}},
        RuleCase{
            "Custom", Rule(5, 5, 0, 1, 1, 0, 0), {{"RepeatAdjust", nullptr}, {"RepeatUnit", "C"}}}),
    [](const auto& info) { return std::string(info.param.name); });

class CustomDatesTest : public NoticeOutTest {
 protected:
  // Date i falls on the 12th of month 1 + i % 12, from 13:00 to 15:00 local time. After twelve
  // dates the months repeat, so large counts hold many equal dates.
  static CustomDates Dates(std::size_t count) {
    CustomDates dates;
    for (std::size_t i = 0; i < count; ++i) {
      dates.starts.push_back(Parts(2027, 1 + static_cast<int>(i % 12), 12, 13, 0));
      dates.ends.push_back(Parts(2027, 1 + static_cast<int>(i % 12), 12, 15, 0));
    }
    return dates;
  }
};

// With three dates, RepeatStartDate is the first start and RepeatUntil and $NoPurge are the last
// start. Each start gets one distinct 32-character id of upper-case hex digits. RepeatDates lists
// only the starts, as UTC: 13:00 at +01:00 is 12:00 UTC. No ends are written as ranges.
TEST_F(CustomDatesTest, ThreeDatesGiveStartUntilIdsAndTimes) {
  NoticeWriteState state = StateFor(0);
  ASSERT_TRUE(WriteField(state, KVT_REPEATCUSTOM, Dates(3)));
  const NoticeView view = View();
  EXPECT_EQ(view.Value("RepeatStartDate"), "2027-01-12T13:00:00+01:00");
  EXPECT_EQ(view.Value("RepeatUntil"), "2027-03-12T13:00:00+01:00");
  EXPECT_EQ(view.Value("$NoPurge"), "2027-03-12T13:00:00+01:00");
  const Json ids = view.Value("REPEATIDS");
  ASSERT_EQ(ids.size(), 3u);
  std::set<std::string> distinct;
  for (const auto& id : ids) {
    const std::string text = id.get<std::string>();
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;
    EXPECT_EQ(text.size(), 32u);
    distinct.insert(text);
  }
  EXPECT_EQ(distinct.size(), 3u);
  const platform::TimeList times = TimeListOf("RepeatDates");
  EXPECT_EQ(times.times,
            (std::vector{UtcTimestamp(2027, 1, 12, 12, 0, 0), UtcTimestamp(2027, 2, 12, 12, 0, 0),
                         UtcTimestamp(2027, 3, 12, 12, 0, 0)}));
  EXPECT_TRUE(times.ranges.empty());
}

TEST_F(CustomDatesTest, OneDateIsStartAndUntil) {
  NoticeWriteState state = StateFor(0);
  ASSERT_TRUE(WriteField(state, KVT_REPEATCUSTOM, Dates(1)));
  const NoticeView view = View();
  EXPECT_EQ(view.Value("RepeatStartDate"), view.Value("RepeatUntil"));
  EXPECT_EQ(view.Value("RepeatUntil"), view.Value("$NoPurge"));
  EXPECT_EQ(TimeListOf("RepeatDates").times.size(), 1u);
}

// With no dates, only the empty RepeatDates item is written: no start, until or ids.
TEST_F(CustomDatesTest, NoDatesGiveAnEmptyTimeListOnly) {
  NoticeWriteState state = StateFor(0);
  ASSERT_TRUE(WriteField(state, KVT_REPEATCUSTOM, Dates(0)));
  EXPECT_EQ(View().Names(), std::vector<std::string>{"RepeatDates"});
  const platform::TimeList times = TimeListOf("RepeatDates");
  EXPECT_TRUE(times.times.empty());
  EXPECT_TRUE(times.ranges.empty());
}

TEST_F(CustomDatesTest, IdsFollowThoseAlreadyListed) {
  // An id that is already listed stays first, and the two new ids are appended after it, giving
  // three.
  ASSERT_EQ(platform::AppendTextEntry(note_, "REPEATIDS", "earlier", 1), platform::kOk);
  NoticeWriteState state = StateFor(0);
  ASSERT_TRUE(WriteField(state, KVT_REPEATCUSTOM, Dates(2)));
  const Json ids = View().Value("REPEATIDS");
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], "earlier");
}

// 65536 dates is one more than a 16-bit count can hold. The writer fails before writing any item,
// so the note stays empty.
TEST_F(CustomDatesTest, MoreDatesThanATimeListCountsFail) {
  NoticeWriteState state = StateFor(0);
  EXPECT_FALSE(WriteField(state, KVT_REPEATCUSTOM, Dates(65536)));
  EXPECT_TRUE(View().Names().empty());
}

TEST_F(CustomDatesTest, ADateThatIsNoTimeFails) {
  CustomDates dates = Dates(2);
  // Parts passes month 13 and day 40 through unchanged, so the second start cannot become a time
  // and no RepeatDates item is written.
  dates.starts[1] = Parts(2027, 13, 40, 0, 0);
  NoticeWriteState state = StateFor(0);
  EXPECT_FALSE(WriteField(state, KVT_REPEATCUSTOM, dates));
  EXPECT_FALSE(View().Has("RepeatDates"));
}

}  // namespace
}  // namespace kvt::testing

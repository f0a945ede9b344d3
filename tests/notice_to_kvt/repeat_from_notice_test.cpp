#include "notice_to_kvt/repeat_from_notice.h"

#include <functional>

#include "notice_to_kvt/notice_builder.h"

namespace kvt::testing {
namespace {

class RepeatTest : public NoticeInTest {
 protected:
  // A repeating meeting from 09:00 to 10:30 on three Thursdays.
  static NoticeBuilder RepeatingNotice() {
    NoticeBuilder notice = BasicNotice("I");
    notice.Text("KalRepeat", "1")
        .Time("StartDateTime", Local(2027, 1, 7, 9, 0))
        .Time("EndDateTime", Local(2027, 1, 7, 10, 30))
        .Time("RepeatStartDate", Local(2027, 1, 7, 9, 0))
        .Times("RepeatDates",
               {Local(2027, 1, 7, 9, 0), Local(2027, 1, 14, 9, 0), Local(2027, 1, 21, 9, 0)});
    return notice;
  }
  static std::optional<RepeatRule> Rule(const NoticeBuilder& notice) {
    RepeatRule rule;
    if (ReadRepeatRule(notice.note(), rule) != RepeatRead::kRead) return std::nullopt;
    return rule;
  }
  static std::optional<CustomDates> Dates(const NoticeBuilder& notice) {
    CustomDates dates;
    if (ReadCustomDates(notice.note(), dates) != RepeatRead::kRead) return std::nullopt;
    return dates;
  }
};

TEST_F(RepeatTest, UnitAndAdjustFromRepeatUnitAndRepeatAdjust) {
  const struct {
    const char* unit;
    const char* adjust;
    uint16_t expectedUnit;
    int32_t expectedAdjust;
  } cases[] = {{"MP", "2.3", 3, 10}, {"MP", "0.3", 3, -4}, {"M", "2.3", 3, 10}, {"MD", "15", 2, 14},
               {"MD", "0", 2, 0},    {"MD", "2.3", 2, 1},  {"W", "3", 1, 3},    {"YD", "3", 4, 0},
               {"C", "3", 5, 0},     {"D", "3", 0, 0},     {"", "3", 0, 0},     {"Q", "3", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.unit) + " " + c.adjust);
    NoticeBuilder notice = RepeatingNotice();
    notice.Text("RepeatUnit", c.unit).Text("RepeatAdjust", c.adjust);
    const auto rule = Rule(notice);
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->unit, c.expectedUnit);
    EXPECT_EQ(rule->adjust, c.expectedAdjust);
  }
}

TEST_F(RepeatTest, RuleFromTheRepeatItems) {
  NoticeBuilder notice = RepeatingNotice();
  notice.Text("RepeatHow", "F")
      .Text("RepeatForUnit", "W")
      .Number("RepeatFor", 6.9)
      .Text("RepeatInterval", "2")
      .Text("RepeatWeekends", "X");
  RepeatRule expected;
  expected.start = At(2027, 1, 7, 9, 0);
  expected.until = At(2027, 1, 21, 9, 0);
  expected.how = 1;
  expected.forUnit = 1;
  expected.count = 6;
  expected.interval = 1;
  expected.weekends = 4;
  EXPECT_EQ(Rule(notice), expected);
}

TEST_F(RepeatTest, CodesOutsideTheTablesGiveZero) {
  const struct {
    const char* name;
    std::function<void(NoticeBuilder&)> change;
    std::function<uint16_t(const RepeatRule&)> field;
    uint16_t expected;
  } cases[] = {
      {"how U", [](NoticeBuilder& n) { n.Text("RepeatHow", "U"); },
       [](const RepeatRule& r) { return r.how; }, 0},
      {"weekends Z", [](NoticeBuilder& n) { n.Text("RepeatWeekends", "Z"); },
       [](const RepeatRule& r) { return r.weekends; }, 0},
      {"weekends F", [](NoticeBuilder& n) { n.Text("RepeatWeekends", "F"); },
       [](const RepeatRule& r) { return r.weekends; }, 1},
      {"for unit Y", [](NoticeBuilder& n) { n.Text("RepeatForUnit", "Y"); },
       [](const RepeatRule& r) { return r.forUnit; }, 3},
      {"for unit Q", [](NoticeBuilder& n) { n.Text("RepeatForUnit", "Q"); },
       [](const RepeatRule& r) { return r.forUnit; }, 0},
      {"interval absent", [](NoticeBuilder& n) { n.Remove("RepeatInterval"); },
       [](const RepeatRule& r) { return r.interval; }, 0},
      {"count absent", [](NoticeBuilder& n) { n.Remove("RepeatFor"); },
       [](const RepeatRule& r) { return r.count; }, 0},
      {"count huge", [](NoticeBuilder& n) { n.Number("RepeatFor", 1e300); },
       [](const RepeatRule& r) { return r.count; }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoticeBuilder notice = RepeatingNotice();
    c.change(notice);
    const auto rule = Rule(notice);
    ASSERT_TRUE(rule);
    EXPECT_EQ(c.field(*rule), c.expected);
  }
}

TEST_F(RepeatTest, OccurrencesOnEveryDateAtTheMeetingsTimes) {
  CustomDates expected;
  expected.starts = {At(2027, 1, 7, 9, 0), At(2027, 1, 14, 9, 0), At(2027, 1, 21, 9, 0)};
  expected.ends = {At(2027, 1, 7, 10, 30), At(2027, 1, 14, 10, 30), At(2027, 1, 21, 10, 30)};
  EXPECT_EQ(Dates(RepeatingNotice()), expected);
}

TEST_F(RepeatTest, OccurrencesOfAMeetingPastMidnightEndNextDay) {
  NoticeBuilder notice = RepeatingNotice();
  notice.Time("StartDateTime", Local(2027, 1, 7, 23, 0))
      .Time("EndDateTime", Local(2027, 1, 8, 0, 30))
      .Times("RepeatDates", {Local(2027, 1, 7, 23, 0), Local(2027, 1, 31, 23, 0)});
  CustomDates expected;
  expected.starts = {At(2027, 1, 7, 23, 0), At(2027, 1, 31, 23, 0)};
  expected.ends = {At(2027, 1, 8, 0, 30), At(2027, 2, 1, 0, 30)};
  EXPECT_EQ(Dates(notice), expected);
}

TEST_F(RepeatTest, WithoutRepeatDatesTheMeetingIsItsOnlyOccurrence) {
  NoticeBuilder notice = RepeatingNotice();
  notice.Remove("RepeatDates");
  EXPECT_EQ(Rule(notice), std::nullopt);
  CustomDates expected;
  expected.starts = {At(2027, 1, 7, 9, 0)};
  expected.ends = {At(2027, 1, 7, 10, 30)};
  EXPECT_EQ(Dates(notice), expected);
}

TEST_F(RepeatTest, RepeatDatesAsASingleTimeIsAListOfOne) {
  NoticeBuilder notice = RepeatingNotice();
  notice.Remove("RepeatDates").Time("RepeatDates", Local(2027, 1, 14, 9, 0));
  const auto rule = Rule(notice);
  ASSERT_TRUE(rule);
  EXPECT_EQ(rule->until, At(2027, 1, 14, 9, 0));
  CustomDates expected;
  expected.starts = {At(2027, 1, 14, 9, 0)};
  expected.ends = {At(2027, 1, 14, 10, 30)};
  EXPECT_EQ(Dates(notice), expected);
}

// Occurrences are as long as the meeting; a length beyond what the date arithmetic takes is
// refused, not wrapped.
TEST_F(RepeatTest, MeetingLengthBeyondAnyOccurrenceIsRefused) {
  NoticeBuilder notice = RepeatingNotice();
  notice.Time("StartDateTime", Local(1, 1, 1, 9, 0)).Time("EndDateTime", Local(9999, 12, 31, 9, 0));
  CustomDates dates;
  EXPECT_EQ(ReadCustomDates(notice.note(), dates), RepeatRead::kFailed);
}

TEST_F(RepeatTest, NoRuleAndNoDates) {
  const struct {
    const char* name;
    std::function<void(NoticeBuilder&)> change;
    RepeatRead expected;
  } cases[] = {
      {"no KalRepeat", [](NoticeBuilder& n) { n.Remove("KalRepeat"); }, RepeatRead::kNone},
      {"no dates in RepeatDates", [](NoticeBuilder& n) { n.Times("RepeatDates", {}); },
       RepeatRead::kNone},
      {"counts past its end", [](NoticeBuilder& n) { n.Damage("RepeatDates", 0, 4); },
       RepeatRead::kFailed},
      {"RepeatDates a text", [](NoticeBuilder& n) { n.Text("RepeatDates", "1.1.2027"); },
       RepeatRead::kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NoticeBuilder notice = RepeatingNotice();
    c.change(notice);
    RepeatRule rule;
    CustomDates dates;
    EXPECT_EQ(ReadRepeatRule(notice.note(), rule), c.expected);
    EXPECT_EQ(ReadCustomDates(notice.note(), dates), c.expected);
    EXPECT_EQ(dates.count(), 0u);
  }
}

}  // namespace
}  // namespace kvt::testing

/*
 * Tests of FormatKvtValue and ParseKvtValue, which turn a field value of a given ValueKind into
 * its text form and back. Compound values are sub-fields joined by bars, and bars and ESC bytes
 * inside texts are escaped by a preceding ESC. Formatting can change the value it is given and
 * refuses values whose digits would not fit their fixed width. Parsing is lenient in places and
 * reports why it failed through an optional string. Parsing needs a message, which the fixture
 * makes fresh for each test.
 */
#include "kvt_format/value_codec.h"

#include <gtest/gtest.h>

#include "kvt_format/kvt_text.h"

namespace kvt {
namespace {

using testing::ModelTest;

class ValueCodecTest : public ModelTest {
 protected:
  void SetUp() override {
    // The base reset runs first, so the message is made on a freshly reset platform.
    ModelTest::SetUp();
    message_ = NewDecomposedMessage(0);
  }
  std::optional<FieldValue> Parse(ValueKind kind, std::string_view text,
                                  std::string* why = nullptr) {
    // Every parse goes through the fixture's message; a failure leaves its reason in why when one
    // is given.
    return ParseKvtValue(*message_, kind, text, why);
  }
  MessagePtr message_;
};

constexpr DateTimeParts kChristmas{2024, 12, 25, 14, 5, 0, 0};
constexpr DateTimeParts kNewYear{2025, 1, 1, 9, 0, 0, 0};

// A person with the numbers 1, 2, 3 and at most a calendar server.
PersonValue Person(std::string name, std::optional<std::string> server = std::nullopt) {
  PersonValue person;
  person.name = std::move(name);
  person.personKind = 1;
  person.personFlags = 2;
  person.entryType = 3;
  person.calendarServer = std::move(server);
  return person;
}

struct CodecCase {
  const char* name;
  ValueKind kind;
  FieldValue value;
  std::string text;
  // This differs from value when the text loses something, such as the 33 seconds that a date-time
  // text has no room for.
  FieldValue read;  // the value that the text reads back into
};

TEST_F(ValueCodecTest, EveryKindIsWrittenAndReadBack) {
  const CodecCase cases[] = {
      {"empty", ValueKind::Empty, {}, "", {}},
      {"byte", ValueKind::Byte, uint8_t{200}, "200", uint8_t{200}},
      {"short", ValueKind::Short, uint16_t{65535}, "65535", uint16_t{65535}},
      {"long", ValueKind::Long, uint32_t{4000000000u}, "4000000000", uint32_t{4000000000u}},
      {"text", ValueKind::Text, ValueText("a|b:c"), "a|b:c", ValueText("a|b:c")},
      {"date-time", ValueKind::DateTime, DateTimeParts{2024, 12, 25, 14, 5, 33, 0},
       "25122024991405", kChristmas},
      {"unique id with a bar in the chair", ValueKind::UniqueId,
       EventUniqueId{"Lee|Ann", {2024, 3, 9, 8, 7, 6, 0}, kChristmas},
       "Lee\x1b|Ann|0903202499|0807060000|25122024991405",
       EventUniqueId{"Lee|Ann", {2024, 3, 9, 8, 7, 6, 0}, kChristmas}},
      {"person without optional texts", ValueKind::Person, Person("Ann"), "Ann|1|2|3||||||",
       Person("Ann")},
      {"person with every text", ValueKind::Person,
       PersonValue{"A|B", 0, 4294967295u, 7, "srv", "p|q", "agent", "ref", "x"},
       "A\x1b|B|0|4294967295|7|srv|p\x1b|q|agent|ref|x|",
       PersonValue{"A|B", 0, 4294967295u, 7, "srv", "p|q", "agent", "ref", "x"}},
      {"repeat rule", ValueKind::RepeatRule, RepeatRule{kChristmas, kNewYear, 2, 3, -1, 4, 9, 5, 6},
       "25122024991405|01012025990900|4|1|5|6|2|3|4294967295",
       RepeatRule{kChristmas, kNewYear, 2, 3, -1, 4, 1, 5, 6}},
      {"custom dates", ValueKind::CustomDates,
       CustomDates{{kChristmas, kNewYear}, {kNewYear, kChristmas}},
       "25122024991405|01012025990900|01012025990900|25122024991405",
       CustomDates{{kChristmas, kNewYear}, {kNewYear, kChristmas}}},
      {"repeat action", ValueKind::RepeatAction, RepeatAction{3, kNewYear}, "3|01012025990900",
       RepeatAction{3, kNewYear}},
      {"creator application", ValueKind::CreatorApp, CreatorApp{"Cal|Pro", 7}, "Cal\x1b|Pro|7",
       CreatorApp{"Cal|Pro", 7}},
  };
  for (const auto& c : cases) {
    // A copy is made because formatting may alter the value it is given, as the repeat rule's
    // count shows.
    FieldValue value = c.value;
    auto text = FormatKvtValue(c.kind, value);
    ASSERT_TRUE(text) << c.name;
    // A person writes each of its nine sub-fields followed by a bar, so even "Ann" ends in six
    // bars. In the repeat rule the seventh member, 9, is written as 1, and -1 becomes 4294967295.
    // The unique id's creation time keeps its 6 seconds in a separate time sub-field.
    EXPECT_EQ(*text, c.text) << c.name;
    std::string why;
    auto read = Parse(c.kind, *text, &why);
    ASSERT_TRUE(read) << c.name << ": " << why;
    EXPECT_EQ(*read, c.read) << c.name;
  }
}

TEST_F(ValueCodecTest, WritingARepeatRuleSetsItsCountToOne) {
  FieldValue value = RepeatRule{kChristmas, kNewYear, 1, 1, 0, 1, 12, 0, 0};
  ASSERT_TRUE(FormatKvtValue(ValueKind::RepeatRule, value));
  // The count is written back into the caller's value, not only into the text.
  EXPECT_EQ(std::get<RepeatRule>(value).count, 1);
}

TEST_F(ValueCodecTest, IdListsAndEmptyListsAreWritten) {
  FieldValue ids = UnidList{{Unid{1, 2, 3, 4}, Unid{0xDEADBEEF, 0, 0xA, 0xFFFFFFFF}}};
  // Each id writes its second and first numbers, then its fourth and third, as eight uppercase hex
  // digits; ids are joined by bars. Empty lists give empty text.
  EXPECT_EQ(FormatKvtValue(ValueKind::UnidList, ids),
            "OF00000002:00000001-ON00000004:00000003|OF00000000:DEADBEEF-ONFFFFFFFF:0000000A");
  FieldValue none = UnidList{};
  EXPECT_EQ(FormatKvtValue(ValueKind::UnidList, none), "");
  FieldValue noDates = CustomDates{};
  EXPECT_EQ(FormatKvtValue(ValueKind::CustomDates, noDates), "");
}

TEST_F(ValueCodecTest, ValuesThatCannotBeWritten) {
  struct Case {
    ValueKind kind;
    FieldValue value;
  };
  const Case cases[] = {
      {ValueKind::Stamp, {}},
      {ValueKind::HeaderNumber, {}},
      {ValueKind::CodePage, {}},
      {static_cast<ValueKind>(9), {}},
      {ValueKind::Text, uint16_t{1}},
      // Fields wider than their digits would shift every position after them.
      {ValueKind::DateTime, DateTimeParts{10000, 1, 1, 0, 0, 0, 0}},
      {ValueKind::DateTime, DateTimeParts{2024, 1, 1, 100, 0, 0, 0}},
      {ValueKind::UniqueId, EventUniqueId{"x", {2024, 1, 1, 0, 0, 100, 0}, kChristmas}},
      {ValueKind::CustomDates, CustomDates{{kChristmas}, {}}},
  };
  for (auto c : cases) {
    // Stamp, header number and code page kinds are not written at all. A short given for a text
    // kind is refused, as are an hour or seconds of three digits and custom-date lists of unequal
    // length.
    EXPECT_FALSE(FormatKvtValue(c.kind, c.value)) << static_cast<int>(c.kind);
  }
}

TEST_F(ValueCodecTest, TextsThatCannotBeRead) {
  struct Case {
    ValueKind kind;
    const char* text;
    const char* why;
  };
  const Case cases[] = {
      {ValueKind::Stamp, "0|1|4", "must be \"0|1|400158896\""},
      {ValueKind::Empty, "x", "must be empty"},
      {ValueKind::UniqueId, "chair|0101202499|0000000000", "sub-field 4 is missing"},
      {ValueKind::Person, "Ann|1|2|3|srv", "sub-field 6 is missing"},
      {ValueKind::Person, "Ann|1|2", "sub-field 4 is missing"},
      {ValueKind::RepeatRule, "25122024991405|01012025990900|4|1|5|6|2|3",
       "sub-field 9 is missing"},
      {ValueKind::CustomDates, "25122024991405|01012025990900|25122024991405",
       "sub-field 4 is missing"},
      {ValueKind::RepeatAction, "3", "sub-field 2 is missing"},
      {ValueKind::UnidList, "OF00000002:00000001-ON00000004:00000003", "cannot be read"},
      {ValueKind::HeaderNumber, "2", "cannot be read"},
  };
  for (const auto& c : cases) {
    std::string why;
    // Sub-fields are counted from 1; "Ann|1|2|3|srv" has five, so the sixth is the first missing
    // one.
    EXPECT_FALSE(Parse(c.kind, c.text, &why)) << c.text;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
  }
}

TEST_F(ValueCodecTest, LenientReadings) {
  // A person with only the first six sub-fields.
  auto person = Parse(ValueKind::Person, "Ann|1|2|3|srv|");
  ASSERT_TRUE(person);
  EXPECT_EQ(std::get<PersonValue>(*person), Person("Ann", "srv"));
  // A creator application without its number has number 2.
  EXPECT_EQ(Parse(ValueKind::CreatorApp, "Cal"), FieldValue{(CreatorApp{"Cal", 2})});
  // ESC bytes are dropped from texts.
  EXPECT_EQ(Parse(ValueKind::Text,
                  "a\x1b"
                  "b\x1b"),
            FieldValue{ValueText("ab")});
  // A short is the low 16 bits of the number.
  EXPECT_EQ(Parse(ValueKind::Short, "70000"), FieldValue{uint16_t{4464}});
  // A date-time sub-field too short for its fields leaves them 0.
  EXPECT_EQ(Parse(ValueKind::DateTime, "2512202499"),
            FieldValue{(DateTimeParts{2024, 12, 25, 0, 0, 0, 0})});
  // Only the day's two digits fit in "251"; the lone "1" is too short for the month, so every
  // other part stays 0.
  EXPECT_EQ(Parse(ValueKind::DateTime, "251"), FieldValue{(DateTimeParts{0, 0, 25, 0, 0, 0, 0})});
}

// Values are split sixteen bytes at a time, and a value holding an ESC another way: a bar (so
// an ESC) at every place of names of every length up to three blocks, and values cut short.
TEST_F(ValueCodecTest, PersonsOfEveryLengthReadBackWhereverABarStands) {
  // Lengths 0 to 48 cover up to three 16-byte blocks; when bar equals length the name has no bar,
  // and the path is one byte longer than the name.
  for (std::size_t length = 0; length <= 48; ++length) {
    for (std::size_t bar = 0; bar <= length; ++bar) {
      std::string name(length, 'n');
      if (bar < length) name[bar] = '|';
      const ValueText path(length + 1, 'p');
      const PersonValue person{ValueText(name), 1, 22, 333, "server", path, "agent", {}, "x"};
      FieldValue value = person;
      const auto text = FormatKvtValue(ValueKind::Person, value);
      ASSERT_TRUE(text);
      EXPECT_EQ(Parse(ValueKind::Person, *text), FieldValue{person})
          << "length " << length << ", bar at " << bar;
      // Without its last four sub-fields the person lacks the sixth.
      const std::string cut = text->substr(0, text->find("|server|") + 7);
      std::string why;
      // The failure is checked along with its reason, so a parse that fails for any other reason
      // would not pass.
      EXPECT_FALSE(Parse(ValueKind::Person, cut, &why)) << cut;
      EXPECT_NE(why.find("sub-field 6 is missing"), std::string::npos) << cut << ": " << why;
    }
  }
}

TEST_F(ValueCodecTest, EscapeBarsProtectsBarsAndEscapes) {
  EXPECT_EQ(EscapeBars("a|b\x1b"
                       "c|"),
            "a\x1b|b\x1b\x1b"
            "c\x1b|");
  // A text ending in ESC cannot swallow the separator that follows it.
  FieldValue value = CreatorApp{"App\x1b", 5};
  auto text = FormatKvtValue(ValueKind::CreatorApp, value);
  ASSERT_TRUE(text);
  // "App\x1b" is written as "App\x1b\x1b|5", so the separator survives; reading then drops the ESC
  // from the name.
  EXPECT_EQ(Parse(ValueKind::CreatorApp, *text), FieldValue{(CreatorApp{"App", 5})});
}

}  // namespace
}  // namespace kvt

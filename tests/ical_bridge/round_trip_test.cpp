// The round trips: every KVT text the writer makes comes back from iCalendar field for field;
// every example iCalendar message keeps what a calendar needs through KVT and back.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bridge_fixture.h"
#include "ical_bridge/ical_handles.h"
#include "kvt_format/generated_messages.h"
#include "support/source_paths.h"

namespace kvt::ical {
namespace {

using testing::BridgeTest;

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::filesystem::path> Examples(std::string_view folder, std::string_view extension) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(KVT_SOURCE_DIR) / "examples" / folder)) {
    if (entry.path().extension() == extension) paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The X-LIC-ERROR properties libical adds where it cannot read a line.
int ParseErrors(const std::string& ics) {
  Component root(icalparser_parse_string(ics.c_str()));
  if (!root) return -1;
  int errors = 0;
  std::vector<icalcomponent*> pending{root.get()};
  while (!pending.empty()) {
    icalcomponent* c = pending.back();
    pending.pop_back();
    errors += icalcomponent_count_properties(c, ICAL_XLICERROR_PROPERTY);
    for (icalcomponent* child = icalcomponent_get_first_component(c, ICAL_ANY_COMPONENT);
         child != nullptr; child = icalcomponent_get_next_component(c, ICAL_ANY_COMPONENT)) {
      pending.push_back(child);
    }
  }
  return errors;
}

// Whether every line ends in CR LF and holds at most 75 octets.
bool FoldedAt75(const std::string& ics) {
  for (std::size_t at = 0; at < ics.size();) {
    const std::size_t end = ics.find("\r\n", at);
    if (end == std::string::npos || end - at > 75) return false;
    at = end + 2;
  }
  return true;
}

// The message as the writer writes it: a text the writer did not make (a repeat count other than
// 1) compares in the form the writer gives it.
MessagePtr WriterForm(std::string_view text) {
  MessagePtr read = KvtDecomposeKvt(text);
  auto written = KvtComposeKvt(*read);
  ReleaseDecomposedMessage(read);
  return KvtDecomposeKvt(*written);
}

class KvtRoundTrip : public BridgeTest {
 protected:
  void ExpectRoundTrip(const std::string& kvtText) {
    const std::string ics = ToIcs(kvtText);
    EXPECT_EQ(ParseErrors(ics), 0) << ics;
    EXPECT_TRUE(FoldedAt75(ics)) << ics;
    auto back = FromIcs(ics);
    ASSERT_TRUE(back) << last_.failure.reason << "\n" << ics;
    MessagePtr expected = WriterForm(kvtText);
    MessagePtr actual = KvtDecomposeKvt(*back);
    ASSERT_TRUE(actual);
    EXPECT_EQ(kvt::testing::FirstDifference(*expected, *actual), "") << ics;
    ReleaseDecomposedMessage(expected);
    ReleaseDecomposedMessage(actual);
  }
};

TEST_F(KvtRoundTrip, EveryExampleComesBackFieldForField) {
  for (const auto& path : Examples("kvt", ".kvt")) {
    SCOPED_TRACE(path.filename().string());
    ExpectRoundTrip(FileBytes(path));
  }
}

// An empty text is written where libical keeps it (it drops a SUMMARY or COMMENT without a
// value when it reads one), so each comes back as the empty text it was.
TEST_F(KvtRoundTrip, EmptyTextsComeBack) {
  struct Case {
    const char* example;
    std::string line;  // the line replaced, up to its CR LF
    std::string empty;
  } cases[] = {
      {"invitation.kvt",
       "25:71:Quarterly planning: budget, hiring and the Q1 roadmap. Coffee provided.", "25::"},
      {"reply-accepted.kvt", "25:29:Customer workshop preparation", "25::"},
      {"reply-accepted.kvt", "15:14:Happy to join.", "15::"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.example + (": " + c.empty));
    std::string text =
        FileBytes(std::filesystem::path(KVT_SOURCE_DIR) / "examples" / "kvt" / c.example);
    const std::size_t at = text.find(c.line + "\r\n");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.line.size(), c.empty);
    ExpectRoundTrip(text);
    EXPECT_TRUE(last_.warnings.empty()) << last_.warnings.front();
  }
}

// An X-KVT-FIELD that the KVT reader would refuse where it stands is refused on the way in, not
// written into a text that cannot be read back.
TEST_F(KvtRoundTrip, GenericFieldsTheReaderRefusesAreRefused) {
  const std::string ics = ToIcs(
      FileBytes(std::filesystem::path(KVT_SOURCE_DIR) / "examples" / "kvt" / "reply-accepted.kvt"));
  struct Case {
    const char* name;
    bool inEvent;  // after BEGIN:VEVENT and named first in X-KVT-FIELDS, else after X-KVT-TYPE
    std::string field;
    std::string reason;
  } cases[] = {
      {"a continuation line as a message field", false,
       "X-KVT-FIELD;X-KVT-KEYWORD=7:Happy to join.\r\n",
       "X-KVT-FIELD of keyword 7 marks the KVT text's structure"},
      {"an item's end as a message field", false, "X-KVT-FIELD;X-KVT-KEYWORD=21:-\r\n",
       "X-KVT-FIELD of keyword 21 marks the KVT text's structure"},
      {"a message field inside the event", true, "X-KVT-FIELD;X-KVT-KEYWORD=3:Karl Lind\r\n",
       "X-KVT-FIELD of keyword 3 may not stand inside an event"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = ics;
    const std::string after = c.inEvent ? "BEGIN:VEVENT\r\n" : "X-KVT-TYPE:9\r\n";
    const std::size_t at = text.find(after);
    ASSERT_NE(at, std::string::npos);
    text.insert(at + after.size(), c.field);
    if (c.inEvent) {
      const std::size_t fields = text.find("X-KVT-FIELDS:");
      ASSERT_NE(fields, std::string::npos);
      text.insert(fields + std::string_view("X-KVT-FIELDS:").size(), "x,");
    }
    EXPECT_FALSE(FromIcs(text));
    EXPECT_EQ(last_.failure.reason, c.reason);
  }
}

// The generated set of the format tests: every value kind, texts with bars and line ends, items
// of every type, fields where no calendar expects them. A text without items is refused.
class GeneratedRoundTrip : public BridgeTest,
                           public ::testing::WithParamInterface<std::tuple<uint32_t, uint32_t>> {};

TEST_P(GeneratedRoundTrip, ComesBackFieldForField) {
  platform::SetNativeCodePage(std::get<0>(GetParam()));
  for (uint32_t seed = std::get<1>(GetParam()); seed < std::get<1>(GetParam()) + 25; ++seed) {
    SCOPED_TRACE(seed);
    MessagePtr message = kvt::testing::MessageGenerator(seed).Message();
    auto text = KvtComposeKvt(*message);
    ASSERT_TRUE(text);
    MessagePtr read = KvtDecomposeKvt(*text);
    auto outcome = KvtToIcs(*read, settings_, pairs_);
    if (read->items.empty()) {
      EXPECT_FALSE(outcome.text);
      EXPECT_EQ(outcome.failure.reason, "the KVT text holds no event item");
    } else {
      ASSERT_TRUE(outcome.text) << outcome.failure.reason;
      EXPECT_EQ(ParseErrors(*outcome.text), 0) << *outcome.text;
      EXPECT_TRUE(FoldedAt75(*outcome.text)) << *outcome.text;
      auto back = FromIcs(*outcome.text);
      ASSERT_TRUE(back) << last_.failure.reason << "\n" << *outcome.text;
      MessagePtr actual = KvtDecomposeKvt(*back);
      ASSERT_TRUE(actual);
      EXPECT_EQ(kvt::testing::FirstDifference(*read, *actual), "") << *outcome.text;
      ReleaseDecomposedMessage(actual);
    }
    ReleaseDecomposedMessage(read);
    ReleaseDecomposedMessage(message);
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, GeneratedRoundTrip,
                         ::testing::Combine(::testing::Values(1252u, 932u),
                                            ::testing::Values(0u, 25u, 50u, 75u)),
                         [](const auto& info) {  // a row runs 25 seeds from its first
                           return "code_page_" + std::to_string(std::get<0>(info.param)) +
                                  "_seeds_from_" + std::to_string(std::get<1>(info.param));
                         });

// What a calendar matches an iTIP message by, from a parsed object.
struct Essentials {
  std::string method, uid, summary, organizer;
  std::vector<std::string> attendees;  // name, role, participation status
  std::vector<time_t> occurrences;     // the first 100 starts, as instants
  time_t end = 0;
};

Essentials EssentialsOf(const std::string& ics) {
  Essentials e;
  Component root(icalparser_parse_string(ics.c_str()));
  if (!root) return e;
  e.method = icalproperty_method_to_string(icalcomponent_get_method(root.get()));
  icalcomponent* event = icalcomponent_get_first_component(root.get(), ICAL_VEVENT_COMPONENT);
  if (event == nullptr) return e;
  e.uid = icalcomponent_get_uid(event);
  e.summary = icalcomponent_get_summary(event) ? icalcomponent_get_summary(event) : "";
  if (icalproperty* organizer = icalcomponent_get_first_property(event, ICAL_ORGANIZER_PROPERTY)) {
    icalparameter* cn = icalproperty_get_first_parameter(organizer, ICAL_CN_PARAMETER);
    e.organizer = cn != nullptr ? icalparameter_get_cn(cn) : "";
  }
  for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY); p;
       p = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY)) {
    icalparameter* cn = icalproperty_get_first_parameter(p, ICAL_CN_PARAMETER);
    icalparameter* role = icalproperty_get_first_parameter(p, ICAL_ROLE_PARAMETER);
    icalparameter* partstat = icalproperty_get_first_parameter(p, ICAL_PARTSTAT_PARAMETER);
    // A name: the CN, or the address of an attendee without one.
    std::string name = cn ? icalparameter_get_cn(cn) : icalproperty_get_attendee(p);
    if (name.starts_with("mailto:")) name.erase(0, 7);
    e.attendees.push_back(
        name + "|" + (role ? icalparameter_enum_to_string(icalparameter_get_role(role)) : "") +
        "|" + (partstat ? icalparameter_enum_to_string(icalparameter_get_partstat(partstat)) : ""));
  }
  e.end = icaltime_as_timet_with_zone(icalcomponent_get_dtend(event),
                                      icalcomponent_get_dtend(event).zone);
  icalcomponent_foreach_recurrence(
      event, icaltime_from_timet_with_zone(0, 0, icaltimezone_get_utc_timezone()),
      icaltime_from_timet_with_zone(4102444800, 0, icaltimezone_get_utc_timezone()),
      [](icalcomponent*, struct icaltime_span* span, void* data) {
        auto* list = static_cast<std::vector<time_t>*>(data);
        if (list->size() < 100) list->push_back(span->start);
      },
      &e.occurrences);
  return e;
}

class IcsRoundTrip : public BridgeTest {};

TEST_F(IcsRoundTrip, EveryExampleKeepsWhatCalendarsMatchBy) {
  for (const auto& path : Examples("ics", ".ics")) {
    SCOPED_TRACE(path.filename().string());
    const std::string original = FileBytes(path);
    auto kvtText = FromIcs(original);
    ASSERT_TRUE(kvtText) << last_.failure.reason;
    const std::string again = ToIcs(*kvtText);
    EXPECT_EQ(ParseErrors(again), 0);
    const Essentials before = EssentialsOf(original), after = EssentialsOf(again);
    EXPECT_FALSE(before.uid.empty());
    EXPECT_FALSE(before.occurrences.empty());
    EXPECT_EQ(before.method, after.method);
    EXPECT_EQ(before.uid, after.uid);
    EXPECT_EQ(before.summary, after.summary);
    EXPECT_EQ(before.organizer, after.organizer);
    EXPECT_EQ(before.attendees, after.attendees);
    EXPECT_EQ(before.end, after.end);
    EXPECT_EQ(before.occurrences, after.occurrences) << again;
  }
}

}  // namespace
}  // namespace kvt::ical

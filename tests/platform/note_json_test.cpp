// NOTE JSON: round trips of every item type, timestamps as text, and refused input.

#include "platform/json/note_json.h"
#include "support/platform_fixture.h"

namespace platform::testing {
namespace {

using Json = nlohmann::json;

// Fixture with a fresh database for notes built from JSON.
class NoteJsonTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    database = NewDatabase();
  }
  // Builds a note in the fixture's database from JSON and turns it straight back into JSON. An
  // equal result means nothing was lost, changed or reordered.
  Json RoundTrip(const Json& note) {
    const NoteHandle handle = json::NoteFromJson(note, database);
    return json::NoteToJson(handle);
  }
  DbHandle database = 0;
};

// One note holding each item type with edge values: escaped non-ASCII text, an empty list entry,
// fractional seconds, a date without a time, minimum and maximum, an empty reference list, an
// empty file and a raw item. Names repeat, so duplicates must keep their order.
const char* const kEveryType = R"({
  "unid": "C1257A3100000001000000004B565400",
  "items": [
    {"name": "Form", "type": "text", "value": "Notice"},
    {"name": "Topic", "type": "text", "value": "Caf\u00e9 \u20ac Stra\u00dfe"},
    {"name": "RequiredAttendees", "type": "textlist", "value": ["CN=Anna Berg/O=Acme", ""]},
    {"name": "SequenceNum", "type": "number", "value": 2.5},
    {"name": "StartDateTime", "type": "time", "value": "2026-12-15T10:00:00+01:00"},
    {"name": "EndDateTime", "type": "time", "value": "2026-07-01T10:00:00.25+02:00"},
    {"name": "RepeatStartDate", "type": "time", "value": "2026-12-15"},
    {"name": "Low", "type": "time", "value": "minimum"},
    {"name": "High", "type": "time", "value": "maximum"},
    {"name": "RepeatDates", "type": "timelist",
     "value": {"times": ["2026-12-15T10:00:00+01:00", "2026-12-22"],
               "ranges": [["2026-12-15T10:00:00+01:00", "2026-12-15T11:30:00+01:00"]]}},
    {"name": "$REF", "type": "noteref", "value": ["00000002000000010000000400000003"]},
    {"name": "$REF", "type": "noteref", "value": []},
    {"name": "$FILE", "type": "file", "value": {"name": "report.doc", "size": 3, "base64": "YWJj"}},
    {"name": "$FILE", "type": "file", "value": {"name": "empty", "size": 0, "base64": ""}},
    {"name": "Form", "type": "raw", "dataType": 1793, "base64": "AAEC"}
  ]})";

TEST_F(NoteJsonTest, EveryItemTypeGoesThroughUnchanged) {
  const Json note = Json::parse(kEveryType);
  // The whole object is compared, the unid included.
  EXPECT_EQ(RoundTrip(note), note);
}

// Text that is not valid UTF-8 and a NaN number have no typed JSON form, so both come out as raw
// items. Building a note from that JSON gives back the same bytes.
TEST_F(NoteJsonTest, WhatOnlyRawBytesCanShowIsShownRaw) {
  const NoteHandle note = NewNote(database);
  ASSERT_EQ(WriteTextItem(note, "Bad", "a\xFF"), kOk);
  ASSERT_EQ(WriteNumberItem(note, "NaN", std::numeric_limits<double>::quiet_NaN()), kOk);
  const Json items = json::NoteToJson(note)["items"];
  EXPECT_EQ(items[0], Json::parse(R"({"name": "Bad", "type": "raw", "dataType": 1280,
                                      "base64": "Yf8="})"));
  EXPECT_EQ(items[1]["type"], "raw");
  // And back: the bytes are the same.
  const NoteHandle copy = json::NoteFromJson(json::NoteToJson(note), database);
  EXPECT_EQ(ReadTextItem(copy, "Bad", 10), "a\xFF");
}

// Input to refuse and a fragment that the error message must contain.
struct BadNote {
  const char* json;
  const char* message;
};

TEST_F(NoteJsonTest, BadNotesAreRefusedWithTheItemNamedAndNothingMade) {
  // Messages name the item by index and name and the field at fault.
  const BadNote cases[] = {
      {R"([])", "note: expected an object"},
      {R"({"items": {}})", "\"items\": expected an array"},
      {R"({"unid": "12", "items": []})", "\"unid\""},
      {R"({"items": [{"name": "A", "type": "text", "value": "x"}, 5]})", "item 1: expected an object"},
      {R"({"items": [{"type": "text", "value": "x"}]})", "item 0: missing \"name\""},
      {R"({"items": [{"name": "A", "type": "blob", "value": 1}]})", "item 0 (\"A\"): \"type\": unknown"},
      {R"({"items": [{"name": "A", "type": "text", "value": 1}]})", "item 0 (\"A\"): \"value\": expected a string"},
      {R"({"items": [{"name": "A", "type": "number", "value": "1"}]})", "item 0 (\"A\"): \"value\": expected a number"},
      {R"({"items": [{"name": "A", "type": "textlist", "value": ["x", 1]}]})", "(\"A\"): \"value\" entry: expected a string"},
      {R"({"items": [{"name": "T", "type": "time", "value": "2026-02-30"}]})", "(\"T\"): \"value\": \"2026-02-30\" is not a time"},
      {R"({"items": [{"name": "T", "type": "timelist", "value": {"ranges": [["2026-12-15"]]}}]})", "(\"T\"): \"ranges\": expected pairs"},
      {R"({"items": [{"name": "R", "type": "noteref", "value": ["XYZ"]}]})", "(\"R\"): \"value\": expected identifiers"},
      {R"({"items": [{"name": "F", "type": "file", "value": {"name": "a", "size": 2, "base64": "YWJj"}}]})", "(\"F\"): \"size\" differs"},
      {R"({"items": [{"name": "F", "type": "file", "value": {"name": "a", "size": -1, "base64": ""}}]})", "(\"F\"): \"size\": expected"},
      {R"({"items": [{"name": "F", "type": "file", "value": {"name": "a", "size": 1, "base64": "Y"}}]})", "(\"F\"): \"base64\": not base64"},
      {R"({"items": [{"name": "X", "type": "raw", "dataType": 70000, "base64": ""}]})", "(\"X\"): \"dataType\""},
      {R"({"items": [{"name": "X", "type": "raw", "dataType": 1024, "base64": "AAE="}]})", "(\"X\"): \"base64\": not laid out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Where a good item comes first, it must not be left behind.
    try {
      json::NoteFromJson(Json::parse(c.json), database);
      ADD_FAILURE() << "accepted";
    } catch (const json::JsonError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // After every refusal no note is left open, even where earlier items had already been read.
    EXPECT_EQ(OpenNoteCount(database), 0u);
  }
}

// Counts the platform calls of one successful build. It then fails each of those calls in turn, on
// a fresh database each time. Every failure must surface as JsonError and leave no open note.
TEST_F(NoteJsonTest, APlatformFailureWhileBuildingLeavesNoNote) {
  const Json note = Json::parse(kEveryType);
  ResetCallCount();
  json::NoteFromJson(note, database);
  const uint64_t calls = PlatformCallCount();
  // Clears the platform state of the counting run before the sweep starts.
  ResetPlatform();
  for (uint64_t n = 1; n <= calls; ++n) {
    const DbHandle fresh = NewDatabase();
    InjectFault(n);
    EXPECT_THROW(json::NoteFromJson(note, fresh), json::JsonError) << "call " << n;
    ClearFaults();
    EXPECT_EQ(OpenNoteCount(fresh), 0u) << "call " << n;
  }
}

// A stored timestamp and its JSON text.
struct TimeText {
  Timestamp time;
  const char* text;
};

// Each case is checked in both directions: the timestamp is written as text, and the text is read
// back to the same timestamp.
TEST_F(NoteJsonTest, TimestampsAreIsoTextInTheServersZone) {
  const TimeText cases[] = {
      {{3240000u, 2461390u}, "2026-12-15T10:00:00+01:00"},
      {{3240025u, 2461223u}, "2026-07-01T11:00:00.25+02:00"},
      {{kNoTimeOfDay, 2461390u}, "2026-12-15"},
      {{0, 0}, "minimum"},
      {{0xFFFFFFFFu, 0xFFFFFFFFu}, "maximum"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::TimestampToJson(c.time), c.text);
    EXPECT_EQ(json::TimestampFromJson(c.text), c.time);
  }
  // After this call, output uses the new zone's offset, and text without an offset is read in this
  // zone.
  SetServerTimeZone("America/New_York");
  EXPECT_EQ(json::TimestampToJson(cases[0].time), "2026-12-15T04:00:00-05:00");
  // Any offset on input, and the server's zone without one.
  for (const char* same : {"2026-12-15T09:00:00Z", "2026-12-15T04:00:00-05:00",
                           "2026-12-15T04:00:00", "2026-12-15T14:30:00+05:30"}) {
    // The same instant written four ways: with a Z, with two different offsets, and with no offset
    // read in the server's zone.
    EXPECT_EQ(json::TimestampFromJson(same), cases[0].time) << same;
  }
  for (const char* bad : {"", "yesterday", "2026-12-15T24:00:00Z", "2026-12-15T10:00:00+1:00",
                          "2026-12-15 10:00:00Z", "2026-12-15T10:00:00Zulu", "0000-01-01",
                          "2026-12-15T10:00:00.Z", "2026-13-01",
                          "2027-03-14T02:30:00"}) {  // skipped when summer time begins
    // Refused: empty text, words, hour 24, a one-digit offset hour, a space for the T, text after
    // the Z, year zero, a dot without digits, month 13, and a local time that does not exist in
    // the zone.
    EXPECT_THROW(json::TimestampFromJson(bad), json::JsonError) << bad;
  }
}

}  // namespace
}  // namespace platform::testing

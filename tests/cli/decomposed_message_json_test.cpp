// The JSON form of a decomposed message: its layout, the round trip through it, and the errors
// of reading it.

#include <gtest/gtest.h>

#include <sstream>

#include "cli/decomposed_message_json.h"
#include "kvt_format/generated_messages.h"
#include "kvt_format/kvt_reader.h"
#include "kvt_format/kvt_writer.h"
#include "platform/velto_api.h"
#include "support/row_name.h"

namespace kvtconv {
namespace {

using kvt::testing::FirstDifference;
using kvt::testing::MessageGenerator;

// Each test starts from a reset platform, so the native code page is the one kSampleJson records
// as 1252 and the error texts below name.
class MessageJsonTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ResetPlatform(); }
};

// A message as the reader leaves it: the item read last at the head.
kvt::MessagePtr SampleMessage() {
  // Built to equal, field for field, what MessageFromJson makes of kSampleJson, so the one message
  // serves both for writing and for reading back.
  auto message = std::make_unique<kvt::DecomposedMessage>();
  message->codePage = platform::NativeCodePage();
  message->type = 1;
  kvt::PersonValue sender;
  sender.name = "Anna Berg/Sales/Acme";
  sender.personKind = 1;
  sender.personFlags = 2;
  sender.entryType = 3;
  sender.calendarServer = "calsrv1";
  message->fields = {{kvt::KVT_SENDER, sender}, {kvt::KVT_AUTOMATIC, std::monostate{}}};
  auto first = std::make_shared<kvt::DecomposedItem>();
  first->itemType = 1;
  // The subject's non-ASCII byte is in the native code page; the writer converts it to the UTF-8
  // text "Café" that kSampleJson holds, and the reader converts it back.
  first->fields = {{kvt::KVT_SUBJECT, kvt::ValueText("Caf\xE9")},
                   {kvt::KVT_EVENTDATETIME, kvt::DateTimeParts{2026, 12, 15, 10, 30, 0}}};
  auto second = std::make_shared<kvt::DecomposedItem>();
  second->itemType = 2;
  // The four parts 1, 2, 3 and 0xABCDEF04 are shown in kSampleJson as one 32-digit text, eight hex
  // digits each, in the order second, first, fourth, third: "00000002" "00000001" "ABCDEF04"
  // "00000003".
  second->fields = {{kvt::KVT_REPEATUNIDS, kvt::UnidList{{{1, 2, 3, 0xABCDEF04}}}},
                    {kvt::KVT_REPEATALGORITHM,
                     kvt::RepeatRule{{2026, 1, 2, 3, 4, 0}, {2026, 2, 3, 4, 5, 0}, 1, 2, -7, 3, 1, 4, 5}}};
  // Stored in reverse of the JSON order: items[0] here (itemType 2) is written as the JSON's
  // items[1], and items[1] here (itemType 1) as its items[0].
  message->items = {second, first};
  return message;
}

// The layout the writer must produce. The keyword numbers and names stand beside each value, and a
// null value marks a field whose kind holds nothing.
constexpr const char* kSampleJson = R"({
  "type": 1,
  "codePage": 1252,
  "fields": [
    {"keyword": 3, "name": "KVT_SENDER", "value": {"name": "Anna Berg/Sales/Acme",
      "personKind": 1, "personFlags": 2, "entryType": 3, "calendarServer": "calsrv1"}},
    {"keyword": 8, "name": "KVT_AUTOMATIC", "value": null}
  ],
  "items": [
    {"itemType": 1, "fields": [
      {"keyword": 24, "name": "KVT_SUBJECT", "value": "Café"},
      {"keyword": 27, "name": "KVT_EVENTDATETIME", "value": [2026, 12, 15, 10, 30, 0]}]},
    {"itemType": 2, "fields": [
      {"keyword": 36, "name": "KVT_REPEATUNIDS", "value": ["0000000200000001ABCDEF0400000003"]},
      {"keyword": 32, "name": "KVT_REPEATALGORITHM", "value": {"start": [2026, 1, 2, 3, 4, 0],
        "until": [2026, 2, 3, 4, 5, 0], "unit": 1, "interval": 2, "adjust": -7, "how": 3,
        "count": 1, "forUnit": 4, "weekends": 5}}]}
  ]
})";

TEST_F(MessageJsonTest, WritesTheDocumentedLayoutAndReadsItBack) {
  auto message = SampleMessage();
  std::string error;
  auto json = MessageToJson(*message, error);
  ASSERT_TRUE(json) << error;
  // The comparison is of parsed documents, so the spacing of kSampleJson does not matter here;
  // PrintsTheDocumentsOwnText checks the bytes.
  EXPECT_EQ(*json, MessageJson::parse(kSampleJson)) << json->dump(2);

  // FirstDifference gives an empty text when the two messages agree.
  auto back = MessageFromJson(MessageJson::parse(kSampleJson), error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(FirstDifference(*message, *back), "");
  // The same text read by the streaming reader, which must build the same message as the reader of
  // a parsed document.
  auto streamed = MessageFromJsonText(kSampleJson, error);
  ASSERT_TRUE(streamed) << error;
  EXPECT_EQ(FirstDifference(*message, *streamed), "");
}

// Each keyword's first field: the message's own fields before the items', whatever order the
// JSON gives them in.
TEST_F(MessageJsonTest, NamesWhereEachKeywordFirstStands) {
  // The first "items" member is replaced by the later one. The message's "fields" come last in the
  // text, yet FieldPlaceOfKeyword still ranks them ahead of every item's fields.
  const std::string json = R"({"type": 1, "items": [], "items": [
    {"itemType": 1, "fields": [
      {"keyword": 24, "value": "Planning"}, {"keyword": 27, "value": [2026, 12, 15, 10, 30, 0]}]},
    {"itemType": 2, "fields": [
      {"keyword": 24, "value": "Again"}, {"keyword": 27, "value": [2026, 12, 16, 10, 30, 0]},
      {"keyword": 29, "value": 90}, {"keyword": 25, "value": ""}, {"keyword": 25, "value": ""}]}],
    "fields": [{"keyword": 3, "value": {"name": "A", "personKind": 0, "personFlags": 0,
                                         "entryType": 0}},
               {"keyword": 24, "value": "Topic"}, {"keyword": 25, "value": ""}]})";
  std::string error;
  MessagePlaces streamed, whole;
  // Both readers fill a MessagePlaces, and the two must agree exactly.
  ASSERT_TRUE(MessageFromJsonText(json, error, &streamed)) << error;
  ASSERT_TRUE(MessageFromJson(MessageJson::parse(json), error, &whole)) << error;
  EXPECT_EQ(streamed, whole);
  // Traced: KVT_SUBJECT stands in items[0].fields[0] earlier in the text, but the message's own
  // fields[1] wins. KVT_EVENTDATETIME is in no message field, so the first item's entry wins. A
  // keyword found nowhere, such as KVT_EVENTFLAGS, gets "message".
  const std::pair<int32_t, const char*> rows[] = {
      {kvt::KVT_SENDER, "fields[0] (KVT_SENDER)"},
      {kvt::KVT_SUBJECT, "fields[1] (KVT_SUBJECT)"},
      {kvt::KVT_EVENTDATETIME, "items[0].fields[1] (KVT_EVENTDATETIME)"},
      {kvt::KVT_EVENTDURATION, "items[1].fields[2] (KVT_EVENTDURATION)"},
      {kvt::KVT_BODY, "fields[2] (KVT_BODY)"},
      {kvt::KVT_EVENTFLAGS, "message"},
  };
  // The keyword is streamed into the failure message so that a failing row can be told apart.
  for (const auto& [keyword, place] : rows) {
    EXPECT_EQ(FieldPlaceOfKeyword(streamed, keyword), place) << keyword;
  }
  // Empty texts the writer writes as no line, each of them.
  EXPECT_EQ(streamed.emptySplittableTexts,
            (std::vector<std::string>{"fields[2] (KVT_BODY)", "items[1].fields[3] (KVT_BODY)",
                                      "items[1].fields[4] (KVT_BODY)"}));
}

TEST_F(MessageJsonTest, KeepsEveryValueKind) {
  MessageGenerator generator(7);
  auto message = std::make_unique<kvt::DecomposedMessage>();
  message->codePage = platform::NativeCodePage();
  // Adds one field for each keyword whose kind a field can store, leaving out the structural
  // keywords that the reader refuses as fields.
  for (int32_t keyword = 0; keyword < kvt::kKeywordCount; ++keyword) {
    if (kvt::IsStorableKind(kvt::KeywordKind(keyword)) &&
        !kvt::HasFlag(keyword, kvt::kStructural)) {
      message->fields.push_back({keyword, generator.Value(keyword)});
    }
  }
  std::string error;
  auto json = MessageToJson(*message, error);
  ASSERT_TRUE(json) << error;
  // Dumped and parsed again, so that every value kind passes through JSON text and not only
  // through the document in memory.
  auto back = MessageFromJson(MessageJson::parse(json->dump()), error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(FirstDifference(*message, *back), "");
}

// A text the writer made, read, shown as JSON text, read from that and written again is the
// same text.
class JsonRoundTrip : public kvt::testing::GeneratedMessageTest {};

// The chain is compose, decompose, JSON, read, compose. The final bytes must equal the first, so
// nothing the reader kept is lost in the JSON.
TEST_P(JsonRoundTrip, EncodeOfDecodeGivesBackTheText) {
  auto text = kvt::KvtComposeKvt(*Generated());
  ASSERT_TRUE(text);
  kvt::MessagePtr read = kvt::KvtDecomposeKvt(*text);
  ASSERT_TRUE(read);
  std::string error;
  auto json = MessageToJson(*read, error);
  ASSERT_TRUE(json) << error;
  // Indented with dump(2), the way the tool prints it, before it is parsed again.
  kvt::MessagePtr encoded = MessageFromJson(MessageJson::parse(json->dump(2)), error);
  ASSERT_TRUE(encoded) << error;
  auto again = kvt::KvtComposeKvt(*encoded);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *text);
  // The streaming reader, given the same indented text, must make the same message as the reader
  // of the parsed document.
  kvt::MessagePtr streamed = MessageFromJsonText(json->dump(2), error);
  ASSERT_TRUE(streamed) << error;
  EXPECT_EQ(FirstDifference(*encoded, *streamed), "");
}

// Two code pages combined with 100 generated indices give 200 rows.
INSTANTIATE_TEST_SUITE_P(Generated, JsonRoundTrip,
                         ::testing::Combine(::testing::Values(1252u, 850u),
                                            ::testing::Range(0u, 100u)),
                         kvt::testing::GeneratedRowName());

TEST_F(MessageJsonTest, RefusesATextThatUtf8CannotShow) {
  auto message = SampleMessage();
  // This changes the vector's items[1], the item with itemType 1, which the JSON shows first. That
  // is why the error names items[0].fields[0].
  message->items[1]->fields[0].value = kvt::ValueText("A\x81");  // no character in code page 1252
  std::string error;
  EXPECT_FALSE(MessageToJson(*message, error));
  EXPECT_EQ(error, "items[0].fields[0] (KVT_SUBJECT) value: the text cannot be converted from "
                   "code page 1252 to UTF-8");
  std::ostringstream printed;  // nothing half written: the refused message prints nothing
  // PrintMessageJson writes as it goes, yet on this refusal the stream must stay empty. The
  // refusal has to be found before any byte is written.
  EXPECT_FALSE(PrintMessageJson(*message, printed, error));
  EXPECT_EQ(printed.str(), "");
}

// Written as it is made, the JSON is byte for byte what the whole document prints as.
TEST_F(MessageJsonTest, PrintsTheDocumentsOwnText) {
  auto message = SampleMessage();
  std::ostringstream printed;
  std::string error;
  ASSERT_TRUE(PrintMessageJson(*message, printed, error)) << error;
  // The dump arguments ask for an indent of 2 spaces, non-ASCII characters kept as UTF-8 rather
  // than escaped, and strict handling of invalid UTF-8. The printer's output must match that text
  // plus a final newline.
  EXPECT_EQ(printed.str(),
            MessageJson::parse(kSampleJson).dump(2, ' ', false,
                                                 MessageJson::error_handler_t::strict) +
                "\n");
}

// name becomes the row's name, json is the text given to both readers, and error is the exact
// message both must report.
struct BadJson {
  const char* name;
  const char* json;
  const char* error;
};

// The reset gives every row the same code page, which the text-conversion errors name as 1252.
class MessageFromBadJson : public ::testing::TestWithParam<BadJson> {
 protected:
  void SetUp() override { platform::ResetPlatform(); }
};

// Read whole or as the text streams in, the refusal is the same.
TEST_P(MessageFromBadJson, IsRefusedNamingThePlace) {
  std::string error;
  // Every json in the table is well-formed JSON, duplicate keys included, so parse succeeds and
  // only MessageFromJson refuses it.
  EXPECT_FALSE(MessageFromJson(MessageJson::parse(GetParam().json), error));
  EXPECT_EQ(error, GetParam().error);
  // Cleared so that the streaming reader's own error is what gets compared, not one left over from
  // the first read.
  error.clear();
  EXPECT_FALSE(MessageFromJsonText(GetParam().json, error));
  EXPECT_EQ(error, GetParam().error);
}

// FIELD and ITEM place a fragment into an otherwise valid message by string-literal concatenation.
// FIELD puts it in the message's fields, and ITEM puts it in its items with an empty field list.
#define FIELD(f) R"({"type": 0, "items": [], "fields": [)" f "]}"
#define ITEM(i) R"({"type": 0, "fields": [], "items": [)" i "]}"

// The ranges come from these rows: keywords 0 to 52, message types 0 to 32, item types 1 to 3,
// years 0 to 9999, other date parts 0 to 99. Several ITEM rows leave the message with no field,
// yet they report the item's fault. The check for at least one field comes after the items, and
// after the type and key checks.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageFromBadJson,
    ::testing::Values(
        BadJson{"not_an_object", "[]", "message: expected an object, not array"},
        BadJson{"type_missing", R"({"fields": [], "items": []})", R"(message: missing key "type")"},
        BadJson{"type_out_of_range", R"({"type": 33, "fields": [], "items": []})",
                "type: 33 is out of range 0 to 32"},
        BadJson{"unknown_message_key", R"({"type": 0, "fields": [], "items": [], "extra": 1})",
                R"(message: unknown key "extra")"},
        BadJson{"whole_number_as_text", FIELD(R"({"keyword": 29, "value": "90"})"),
                "fields[0] (KVT_EVENTDURATION) value: expected a whole number, not string"},
        BadJson{"fraction_for_a_whole_number", FIELD(R"({"keyword": 29, "value": 1.5})"),
                "fields[0] (KVT_EVENTDURATION) value: expected a whole number, not 1.5"},
        BadJson{"short_above_its_range", FIELD(R"({"keyword": 29, "value": 65536})"),
                "fields[0] (KVT_EVENTDURATION) value: 65536 is out of range 0 to 65535"},
        BadJson{"long_below_zero", FIELD(R"({"keyword": 35, "value": -1})"),
                "fields[0] (KVT_REPEATENTITY) value: -1 is out of range 0 to 4294967295"},
        BadJson{"unknown_keyword", FIELD(R"({"keyword": 53, "value": null})"),
                "fields[0]: unknown keyword 53 (known: 0 to 52)"},
        BadJson{"keyword_missing", FIELD(R"({"name": "KVT_SUBJECT", "value": "x"})"),
                R"(fields[0]: missing key "keyword")"},
        BadJson{"value_missing", FIELD(R"({"keyword": 24})"),
                R"(fields[0] (KVT_SUBJECT): missing key "value")"},
        BadJson{"kind_no_field_stores", FIELD(R"({"keyword": 2, "value": 1})"),
                "fields[0] (KVT_TYPE): keyword 2 has value kind 1, which a field cannot store"},
        BadJson{"structural_keyword_as_field", FIELD(R"({"keyword": 7, "value": "more"})"),
                "fields[0] (KVT_CONTINUATION): keyword 7 marks the text's structure and is no "
                "field"},
        BadJson{"structural_keyword_in_an_item",
                ITEM(R"({"itemType": 1, "fields": [{"keyword": 21, "value": null}]})"),
                "items[0].fields[0] (KVT_ITEMEND): keyword 21 marks the text's structure and is "
                "no field"},
        BadJson{"value_for_an_empty_kind", FIELD(R"({"keyword": 8, "value": 0})"),
                "fields[0] (KVT_AUTOMATIC) value: expected null, not number"},
        BadJson{"text_outside_the_code_page", FIELD(R"({"keyword": 24, "value": "\u03a9"})"),
                "fields[0] (KVT_SUBJECT) value: the text cannot be converted from UTF-8 to code "
                "page 1252"},
        BadJson{"nul_character_in_a_text", FIELD(R"({"keyword": 24, "value": "a\u0000b"})"),
                "fields[0] (KVT_SUBJECT) value: a text cannot hold the character U+0000"},
        BadJson{"date_of_five_parts", FIELD(R"({"keyword": 27, "value": [2026, 12, 15, 10, 30]})"),
                "fields[0] (KVT_EVENTDATETIME) value: expected [year, month, day, hour, minute, "
                "second]"},
        BadJson{"day_out_of_range",
                FIELD(R"({"keyword": 27, "value": [2026, 12, 100, 10, 30, 0]})"),
                "fields[0] (KVT_EVENTDATETIME) value[2]: 100 is out of range 0 to 99"},
        BadJson{"year_out_of_range",
                FIELD(R"({"keyword": 27, "value": [10000, 12, 1, 10, 30, 0]})"),
                "fields[0] (KVT_EVENTDATETIME) value[0]: 10000 is out of range 0 to 9999"},
        BadJson{"line_end_in_a_text_without_length",
                FIELD(R"({"keyword": 42, "value": {"application": "a\r\nb", "number": 2}})"),
                "fields[0] (KVT_MSGCREATORAPP) value: a value written without a length cannot "
                "hold a line end"},
        BadJson{"unknown_person_key",
                FIELD(R"({"keyword": 3, "value": {"name": "A", "personKind": 1,
                  "personFlags": 0, "entryType": 0, "calenderServer": "s"}})"),
                R"(fields[0] (KVT_SENDER) value: unknown key "calenderServer")"},
        BadJson{"person_key_missing",
                FIELD(R"({"keyword": 3, "value": {"name": "A", "personKind": 1,
                  "entryType": 0}})"),
                R"(fields[0] (KVT_SENDER) value: missing key "personFlags")"},
        BadJson{"starts_and_ends_unequal",
                FIELD(R"({"keyword": 33, "value": {"starts": [[2026, 1, 1, 0, 0, 0]],
                  "ends": []}})"),
                R"(fields[0] (KVT_REPEATCUSTOM) value: "starts" and "ends" must have the same )"
                "number of dates"},
        BadJson{"unid_one_digit_short",
                FIELD(R"({"keyword": 36, "value": ["0000000200000001ABCDEF040000000"]})"),
                "fields[0] (KVT_REPEATUNIDS) value[0]: expected 32 hexadecimal digits, not "
                "\"0000000200000001ABCDEF040000000\""},
        BadJson{"item_type_out_of_range", ITEM(R"({"itemType": 4, "fields": []})"),
                "items[0].itemType: 4 is out of range 1 to 3"},
        BadJson{"item_fields_not_an_array",
                ITEM(R"({"itemType": 1, "fields": []}, {"itemType": 1, "fields": {}})"),
                "items[1].fields: expected an array, not object"},
        BadJson{"attendee_name_not_a_text",
                ITEM(R"({"itemType": 1, "fields": [{"keyword": 31, "value": {"name": 5}}]})"),
                "items[0].fields[0] (KVT_EVENTATTENDEE) value.name: expected a string, not "
                "number"},
        // Faults are found in the order of the checks, not of the text.
        BadJson{"message_keys_checked_before_items",
                R"({"items": [{"itemType": 1, "fields": [{"keyword": 53}]}], "type": 0,
                    "fields": [], "extra": 1})",
                R"(message: unknown key "extra")"},
        BadJson{"item_type_checked_before_its_fields",
                R"({"type": 0, "items": [{"fields": [{"keyword": 53}], "itemType": 7}],
                    "fields": [{"keyword": 8, "value": null}]})",
                "items[0].itemType: 7 is out of range 1 to 3"},
        BadJson{"first_item_checked_before_the_second",
                ITEM(R"({"itemType": 1, "fields": [{"keyword": 53}, {"keyword": 54}]},
                        {"itemType": 9, "fields": []})"),
                "items[0].fields[0]: unknown keyword 53 (known: 0 to 52)"},
        BadJson{"field_that_is_a_number",
                FIELD(R"({"keyword": 8, "value": null}, 5, {"keyword": 53})"),
                "fields[1]: expected an object, not number"},
        BadJson{"field_that_is_an_array",
                FIELD(R"({"keyword": 8, "value": null}, [{"keyword": 8}])"),
                "fields[1]: expected an object, not array"},
        // A later member of the same name replaces an earlier one.
        BadJson{"later_fields_replace_earlier",
                R"({"type": 0, "fields": [{"keyword": 53}], "items": [], "fields": []})",
                "fields: a message needs at least one field"},
        BadJson{"later_items_replace_earlier",
                R"({"type": 0, "fields": [{"keyword": 8, "value": null}],
                    "items": [{"itemType": 1, "fields": [{"keyword": 53}]}],
                    "items": [{"itemType": 1, "fields": [], "fields": [5]}]})",
                "items[0].fields[0]: expected an object, not number"}),
    kvt::testing::RowName());

#undef FIELD
#undef ITEM

}  // namespace
}  // namespace kvtconv

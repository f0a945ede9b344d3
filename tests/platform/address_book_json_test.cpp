// ADDRESS BOOK JSON: round trips and refused input.

#include "platform/json/address_book_json.h"
#include "platform/json/bounded_parse.h"
#include "support/platform_fixture.h"
#include "support/row_name.h"

namespace platform::testing {
namespace {

using Json = nlohmann::json;

TEST(AddressBookJsonTest, AddressBooksGoThroughUnchanged) {
  const Json book = Json::parse(R"({"$Users": [
    {"names": ["Anna Berg/Sales/Acme", "aberg"],
     "KalveroAgentName": "kal-agent/Calendar/Acme",
     "KalveroCalendarServer": "calsrv1",
     "KalveroCalendarPath": "/users/aberg",
     "KalveroEntryType": "2"},
    {"names": ["CN=Room 1/O=Acme"], "Phone": ["100", "101"]}
  ]})");
  const auto entries = json::AddressBookFromJson(book);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].names, (std::vector<std::string>{"Anna Berg/Sales/Acme", "aberg"}));
  EXPECT_EQ(entries[1].items.size(), 2u);
  EXPECT_EQ(json::AddressBookToJson(entries), book);
  EXPECT_EQ(json::AddressBookFromJson(json::AddressBookToJson(entries))[1].items, entries[1].items);
}

TEST(AddressBookJsonTest, BadAddressBooksAreRefusedWithTheKeyNamed) {
  const std::pair<const char*, const char*> cases[] = {
      {R"([])", "address book: expected an object"},
      {R"({"Users": []})", "missing \"$Users\""},
      {R"({"$Users": {}})", "\"$Users\": expected a list"},
      {R"({"$Users": [5]})", "$Users[0]: expected an object"},
      {R"({"$Users": [{"KalveroAgentName": "x"}]})", "$Users[0].names: missing"},
      {R"({"$Users": [{"names": "aberg"}]})", "$Users[0].names: expected a list"},
      {R"({"$Users": [{"names": ["a", 1]}]})", "$Users[0].names: expected non-empty strings"},
      {R"({"$Users": [{"names": ["a"]}, {"names": ["b"], "KalveroEntryType": 2}]})",
       "$Users[1].KalveroEntryType: expected a string"},
  };
  for (const auto& [text, message] : cases) {
    try {
      json::AddressBookFromJson(Json::parse(text));
      ADD_FAILURE() << "accepted " << text;
    } catch (const json::JsonError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

// What a reader makes of a text: the entries written back as JSON, or the kind and words of its
// refusal.
template <typename Read>
std::string Outcome(Read&& read) {
  try {
    return json::AddressBookToJson(read()).dump();
  } catch (const Json::parse_error& e) {
    return std::string("parse_error: ") + e.what();
  } catch (const Json::out_of_range& e) {
    return std::string("out_of_range: ") + e.what();
  } catch (const json::JsonError& e) {
    return std::string("JsonError: ") + e.what();
  }
}

struct TextCase {
  const char* name;
  const char* text;
};

class AddressBookTextTest : public ::testing::TestWithParam<TextCase> {};

// Read from the text as it parses, the book is what the document reader reads from the parsed
// text, refusals included.
TEST_P(AddressBookTextTest, ReadsAsTheParsedDocumentReads) {
  const std::string_view text = GetParam().text;
  const std::string expected =
      Outcome([&] { return json::AddressBookFromJson(json::ParseBoundedJson<Json>(text)); });
  EXPECT_EQ(Outcome([&] { return json::AddressBookFromJsonText(text); }), expected);
}

std::string Nested(int depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}
const std::string kDeepInEntry = R"({"$Users": [{"names": ["a"], "x": )" + Nested(62, "") + "}]}";
const std::string kTooDeepInEntry =
    R"({"$Users": [{"names": ["a"], "x": )" + Nested(63, "") + "}]}";
const std::string kDeepValue = R"({"other": )" + Nested(63, "1") + "}";
const std::string kTooDeepValue = R"({"other": )" + Nested(64, "1") + "}";
const std::string kTooDeepKey = R"({"other": )" + Nested(63, "{\"k\": 1}") + "}";
const std::string kTooDeepThenBadText = kTooDeepValue + ",";

INSTANTIATE_TEST_SUITE_P(
    Texts, AddressBookTextTest,
    ::testing::Values(
        TextCase{"items in the order of their names",
                 R"({"$Users": [{"names": ["Anna Berg/Sales/Acme", "aberg"], "b": "2",
                     "a": ["1", "0"], "B": "3"}, {"names": ["x"]}]})"},
        TextCase{"the last of equal keys counts",
                 R"({"$Users": [{"names": [1], "a": 5, "names": ["n"], "a": ["x"], "a": "y"}]})"},
        TextCase{"a later user list replaces an earlier",
                 R"({"$Users": [5], "other": {"$Users": 1}, "$Users": [{"names": ["n"]}]})"},
        TextCase{"a refused user list replaced", R"({"$Users": [{"names": []}], "$Users": []})"},
        TextCase{"the first refused entry is named",
                 R"({"$Users": [{"names": ["a"]}, {"names": ["b"], "k": 1}, 7]})"},
        TextCase{"names before items", R"({"$Users": [{"": 1, "names": ["a", ""]}]})"},
        TextCase{"an empty item name first", R"({"$Users": [{"names": ["a"], "z": 1, "": "x"}]})"},
        TextCase{"a list of lists", R"({"$Users": [{"names": ["a"], "k": [["x"]]}]})"},
        TextCase{"an object as an item", R"({"$Users": [{"names": ["a"], "k": {"x": "y"}}]})"},
        TextCase{"names missing", R"({"$Users": [{"k": "v"}]})"},
        TextCase{"names not a list", R"({"$Users": [{"names": "a"}]})"},
        TextCase{"names empty", R"({"$Users": [{"names": []}]})"},
        TextCase{"names not texts", R"({"$Users": [{"names": [{"a": 1}]}]})"},
        TextCase{"no object", "[1, 2]"},
        TextCase{"a text", R"("book")"},
        TextCase{"no user list", R"({"users": []})"},
        TextCase{"a user list that is no list", R"({"$Users": {"names": ["a"]}})"},
        TextCase{"an entry that is no object", R"({"$Users": [["a"]]})"},
        TextCase{"bad text after a refused entry", R"({"$Users": [{"k": 1}, )"},
        TextCase{"trailing text", R"({"$Users": []} x)"},
        TextCase{"a number no double holds", R"({"$Users": [], "n": 1e999})"},
        TextCase{"deep in an entry", kDeepInEntry.c_str()},
        TextCase{"too deep in an entry", kTooDeepInEntry.c_str()},
        TextCase{"deep value", kDeepValue.c_str()},
        TextCase{"too deep value", kTooDeepValue.c_str()},
        TextCase{"too deep key", kTooDeepKey.c_str()},
        TextCase{"too deep then bad text", kTooDeepThenBadText.c_str()}),
    kvt::testing::RowName{});

}  // namespace
}  // namespace platform::testing

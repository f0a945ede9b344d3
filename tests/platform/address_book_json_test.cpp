// ADDRESS BOOK JSON: round trips, what the reader makes of each kind of text, refused input.

#include "platform/json/address_book_json.h"
#include "support/platform_fixture.h"
#include "support/row_name.h"

namespace platform::testing {
namespace {

using Json = nlohmann::json;

// Parses the book and hands its text to the reader. It then checks the entries and that writing
// them back gives JSON equal to the parsed book, an equality that ignores key order.
TEST(AddressBookJsonTest, AddressBooksGoThroughUnchanged) {
  const Json book = Json::parse(R"({"$Users": [
    {"names": ["Anna Berg/Sales/Acme", "aberg"],
     "KalveroAgentName": "kal-agent/Calendar/Acme",
     "KalveroCalendarServer": "calsrv1",
     "KalveroCalendarPath": "/users/aberg",
     "KalveroEntryType": "2"},
    {"names": ["CN=Room 1/O=Acme"], "Phone": ["100", "101"]}
  ]})");
  const auto entries = json::AddressBookFromJsonText(book.dump());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].names, (std::vector<std::string>{"Anna Berg/Sales/Acme", "aberg"}));
  EXPECT_EQ(entries[1].items.size(), 2u);
  EXPECT_EQ(json::AddressBookToJson(entries), book);
  // A second read of the written text gives the same items as the first read.
  EXPECT_EQ(json::AddressBookFromJsonText(json::AddressBookToJson(entries).dump())[1].items,
            entries[1].items);
}

TEST(AddressBookJsonTest, BadAddressBooksAreRefusedWithTheKeyNamed) {
  // Each message is sought as part of the error text. So the shorter "$Users[0].names: expected a
  // list" also matches the full "expected a list of names".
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
  // Only JsonError is caught here; any other exception leaves the loop and fails the test.
  for (const auto& [text, message] : cases) {
    try {
      json::AddressBookFromJsonText(text);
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
  // A prefix per refusal kind shows whether the JSON parser or the book reader refused the text.
  try {
    // dump() writes compact text with keys sorted, uppercase before lowercase, which is why the
    // first case expects B, a, b.
    return json::AddressBookToJson(read()).dump();
  } catch (const Json::parse_error& e) {
    return std::string("parse_error: ") + e.what();
  } catch (const Json::out_of_range& e) {
    return std::string("out_of_range: ") + e.what();
  } catch (const json::JsonError& e) {
    return std::string("JsonError: ") + e.what();
  }
}

// One row gives the text to read and what Outcome must return for it.
struct TextCase {
  const char* name;
  const char* text;
  const char* outcome;  // the book written back as JSON, or the kind and words of the refusal
};

class AddressBookTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(AddressBookTextTest, ReadsTheBookOrRefusesItInWords) {
  // The lambda defers the read into Outcome's try, so its exceptions come back as text.
  EXPECT_EQ(Outcome([&] { return json::AddressBookFromJsonText(GetParam().text); }),
            GetParam().outcome);
}

// For example, Nested(2, "1") gives [[1]].
std::string Nested(int depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}
// The book, the user list and the entry are three containers; the bound counts every container.
const std::string kDeepInEntry = R"({"$Users": [{"names": ["a"], "x": )" + Nested(61, "") + "}]}";
// kDeepInEntry reaches 3 + 61 = 64 containers, the bound, so it is refused only for its value's
// kind. One more level, 65, is refused for depth.
const std::string kTooDeepInEntry =
    R"({"$Users": [{"names": ["a"], "x": )" + Nested(62, "") + "}]}";
// Inside the book alone, 1 + 63 = 64 levels are accepted and the book then lacks $Users. 1 + 64 =
// 65 levels are too deep.
const std::string kDeepValue = R"({"other": )" + Nested(63, "1") + "}";
const std::string kTooDeepValue = R"({"other": )" + Nested(64, "1") + "}";
// An object inside 63 lists counts as 1 + 63 + 1 = 65 containers.
const std::string kTooDeepKey = R"({"other": )" + Nested(63, "{\"k\": 1}") + "}";
// The depth refusal is reported even though parsing would also fail later, at the comma.
const std::string kTooDeepThenBadText = kTooDeepValue + ",";
constexpr const char* kTooDeep = "JsonError: nested deeper than 64 levels";

// Among equal keys only the last counts, so earlier invalid values refuse nothing. The first fault
// is named: names are checked before other items, and items in key order, which puts the empty
// name before z. A syntax fault wins over an earlier refused entry. A number too large for a
// double is refused even outside $Users.
INSTANTIATE_TEST_SUITE_P(
    Texts, AddressBookTextTest,
    ::testing::Values(
        TextCase{"items in the order of their names",
                 R"({"$Users": [{"names": ["Anna Berg/Sales/Acme", "aberg"], "b": "2",
                     "a": ["1", "0"], "B": "3"}, {"names": ["x"]}]})",
                 R"({"$Users":[{"B":"3","a":["1","0"],"b":"2","names":["Anna Berg/Sales/Acme","aberg"]},{"names":["x"]}]})"},
        TextCase{"the last of equal keys counts",
                 R"({"$Users": [{"names": [1], "a": 5, "names": ["n"], "a": ["x"], "a": "y"}]})",
                 R"({"$Users":[{"a":"y","names":["n"]}]})"},
        TextCase{"a later user list replaces an earlier",
                 R"({"$Users": [5], "other": {"$Users": 1}, "$Users": [{"names": ["n"]}]})",
                 R"({"$Users":[{"names":["n"]}]})"},
        TextCase{"a refused user list replaced",
                 R"({"$Users": [{"names": []}], "$Users": []})",
                 R"({"$Users":[]})"},
        TextCase{"the first refused entry is named",
                 R"({"$Users": [{"names": ["a"]}, {"names": ["b"], "k": 1}, 7]})",
                 "JsonError: $Users[1].k: expected a string or a list of strings"},
        TextCase{"names before items",
                 R"({"$Users": [{"": 1, "names": ["a", ""]}]})",
                 "JsonError: $Users[0].names: expected non-empty strings"},
        TextCase{"an empty item name first",
                 R"({"$Users": [{"names": ["a"], "z": 1, "": "x"}]})",
                 "JsonError: $Users[0]: an item cannot have this name"},
        TextCase{"a list of lists",
                 R"({"$Users": [{"names": ["a"], "k": [["x"]]}]})",
                 "JsonError: $Users[0].k: expected a string or a list of strings"},
        TextCase{"an object as an item",
                 R"({"$Users": [{"names": ["a"], "k": {"x": "y"}}]})",
                 "JsonError: $Users[0].k: expected a string or a list of strings"},
        TextCase{"names missing",
                 R"({"$Users": [{"k": "v"}]})",
                 "JsonError: $Users[0].names: missing"},
        TextCase{"names not a list",
                 R"({"$Users": [{"names": "a"}]})",
                 "JsonError: $Users[0].names: expected a list of names"},
        TextCase{"names empty",
                 R"({"$Users": [{"names": []}]})",
                 "JsonError: $Users[0].names: expected a list of names"},
        TextCase{"names not texts",
                 R"({"$Users": [{"names": [{"a": 1}]}]})",
                 "JsonError: $Users[0].names: expected non-empty strings"},
        TextCase{"no object",
                 "[1, 2]",
                 "JsonError: address book: expected an object"},
        TextCase{"a text",
                 R"("book")",
                 "JsonError: address book: expected an object"},
        TextCase{"no user list",
                 R"({"users": []})",
                 R"(JsonError: address book: missing "$Users")"},
        TextCase{"a user list that is no list",
                 R"({"$Users": {"names": ["a"]}})",
                 R"(JsonError: "$Users": expected a list of entries)"},
        TextCase{"an entry that is no object",
                 R"({"$Users": [["a"]]})",
                 "JsonError: $Users[0]: expected an object"},
        TextCase{"bad text after a refused entry",
                 R"({"$Users": [{"k": 1}, )",
                 "parse_error: [json.exception.parse_error.101] parse error at line 1, column 23: syntax "
                 "error while parsing value - unexpected end of input; expected '[', '{', or a "
                 "literal"},
        TextCase{"trailing text",
                 R"({"$Users": []} x)",
                 R"(parse_error: [json.exception.parse_error.101] parse error at line 1, column 16: syntax )"
                 R"(error while parsing value - invalid literal; last read: '"$Users": []} x'; )"
                 R"(expected end of input)"},
        TextCase{"a number no double holds",
                 R"({"$Users": [], "n": 1e999})",
                 "out_of_range: [json.exception.out_of_range.406] number overflow parsing '1e999'"},
        TextCase{"deep in an entry",
                 kDeepInEntry.c_str(),
                 "JsonError: $Users[0].x: expected a string or a list of strings"},
        TextCase{"too deep in an entry",
                 kTooDeepInEntry.c_str(),
                 kTooDeep},
        TextCase{"deep value",
                 kDeepValue.c_str(),
                 R"(JsonError: address book: missing "$Users")"},
        TextCase{"too deep value",
                 kTooDeepValue.c_str(),
                 kTooDeep},
        TextCase{"too deep key",
                 kTooDeepKey.c_str(),
                 kTooDeep},
        TextCase{"too deep then bad text",
                 kTooDeepThenBadText.c_str(),
                 kTooDeep}),
    kvt::testing::RowName{});

}  // namespace
}  // namespace platform::testing

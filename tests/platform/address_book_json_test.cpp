// ADDRESS BOOK JSON: round trips and refused input.

#include "platform/json/address_book_json.h"
#include "support/platform_fixture.h"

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

}  // namespace
}  // namespace platform::testing

// The ADDRESS BOOK JSON file as a directory: each kind of question finds what the lookup rules
// find, a message's questions are answered together, and a book that cannot be read is a
// failure that names the file.

#include "json_directory/json_directory.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/row_name.h"
#include "support/source_paths.h"
#include "support/temporary_directory.h"

namespace kvt {
namespace {

// The example book from the source tree, loaded again by each test.
const std::string kBook =
    (std::filesystem::path(KVT_SOURCE_DIR) / "examples" / "address-book.json").string();

struct Question {
  const char* name;
  LookupBy by;
  const char* key;
  std::vector<std::string> found;  // the canonical name of each entry found, in book order
};

class ExampleBook : public ::testing::TestWithParam<Question> {};

TEST_P(ExampleBook, AnswersAsTheLookupRulesMatch) {
  // The book is loaded again for every row, so rows do not depend on one another.
  const auto directory = JsonDirectory::Load(kBook);
  ASSERT_TRUE(directory) << directory.failure().reason;
  // FindOne asks a single question of the loaded directory.
  const DirectoryAnswer answer = FindOne(**directory, GetParam().by, GetParam().key);
  std::vector<std::string> found;
  // Gathers each entry's first name, which is its canonical name.
  for (const DirectoryEntry& entry : answer.entries) found.push_back(entry.names.front());
  EXPECT_EQ(found, GetParam().found);
  // found() is true exactly when the row expects entries.
  EXPECT_EQ(answer.found(), !GetParam().found.empty());
  // A book that has loaded answers every question, even one with no match.
  EXPECT_FALSE(answer.unavailable());
}

// Addresses match regardless of letter case. Names match in canonical, abbreviated, common or
// short form, but a name with slashes is not taken as a common name. Logins match a short name or
// an address, and agent questions find only agents.
INSTANTIATE_TEST_SUITE_P(
    Questions, ExampleBook,
    ::testing::Values(
        Question{"address letter case aside", LookupBy::kAddress, "Anna.Berg@ACME.example",
                 {"Anna Berg/Sales/Acme"}},
        Question{"unknown address", LookupBy::kAddress, "nobody@acme.example", {}},
        Question{"canonical name", LookupBy::kName, "CN=Jonas Falk/OU=Sales/O=Acme",
                 {"Jonas Falk/Sales/Acme"}},
        Question{"abbreviated name", LookupBy::kName, "jonas falk/sales/acme",
                 {"Jonas Falk/Sales/Acme"}},
        Question{"common name", LookupBy::kName, "Lena Hofmann", {"Lena Hofmann/Sales/Acme"}},
        Question{"short name", LookupBy::kName, "klind", {"Karl Lind/Sales/Acme"}},
        Question{"a hierarchical name is not a common name", LookupBy::kName, "Lena Hofmann/Other",
                 {}},
        Question{"login by short name", LookupBy::kLogin, "ABERG", {"Anna Berg/Sales/Acme"}},
        Question{"login by address", LookupBy::kLogin, "karl.lind@acme.example",
                 {"Karl Lind/Sales/Acme"}},
        Question{"agent by name", LookupBy::kAgent, "kal-agent/Calendar/Acme",
                 {"kal-agent/Calendar/Acme"}},
        Question{"a user is no agent", LookupBy::kAgent, "Anna Berg/Sales/Acme", {}}),
    kvt::testing::RowName{});

TEST(JsonDirectory, TellsUsersAndAgentsApartAndAnswersEveryQuestionInOrder) {
  const auto directory = JsonDirectory::Load(kBook);
  ASSERT_TRUE(directory) << directory.failure().reason;
  const std::array questions{DirectoryQuery{LookupBy::kAddress, "kal-agent@acme.example"},
                             DirectoryQuery{LookupBy::kAddress, "nobody@example.org"},
                             DirectoryQuery{LookupBy::kAddress, "anna.berg@acme.example"}};
  // Find answers all the questions in one call, one answer per question, in the order they were
  // asked.
  const auto answers = (*directory)->Find(questions);
  ASSERT_EQ(answers.size(), 3u);
  ASSERT_TRUE(answers[0].found());
  // An agent entry is not a user, and the user entry below is not an agent.
  EXPECT_TRUE(answers[0].entries.at(0).kalveroAgent);
  EXPECT_FALSE(answers[0].entries.at(0).IsKalveroUser());
  EXPECT_EQ(answers[1].state, DirectoryAnswer::State::kNotFound);
  ASSERT_TRUE(answers[2].found());
  EXPECT_FALSE(answers[2].entries.at(0).kalveroAgent);
  EXPECT_TRUE(answers[2].entries.at(0).IsKalveroUser());
  // Item reads one named item from an entry.
  EXPECT_EQ(answers[2].entries.at(0).Item(items::kKalveroCalendarPath), "/users/aberg");
}

TEST(JsonDirectory, ABookThatCannotBeReadIsAFailureNamingTheFile) {
  platform::testing::ScopedTemporaryDirectory folder;
  const std::string path = folder.Path() + "/book.json";
  // An entry with this field value is refused when loading.
  std::ofstream(path) << R"({"$Users": [{"names": ["A/B"], "KalveroEntryType": 2}]})";
  const auto bad = JsonDirectory::Load(path);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.failure().reason.find(path), std::string::npos) << bad.failure().reason;
  // The reason names both the file and the field at fault.
  EXPECT_NE(bad.failure().reason.find("KalveroEntryType"), std::string::npos)
      << bad.failure().reason;
  const auto missing = JsonDirectory::Load(folder.Path() + "/none.json");
  ASSERT_FALSE(missing);
  // A missing file is a failure, and the reason names the file.
  EXPECT_NE(missing.failure().reason.find("none.json"), std::string::npos);
  // An empty path loads, but that directory finds nothing.
  const auto empty = JsonDirectory::Load("");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(FindOne(**empty, LookupBy::kAddress, "anna.berg@acme.example").found());
}

}  // namespace
}  // namespace kvt

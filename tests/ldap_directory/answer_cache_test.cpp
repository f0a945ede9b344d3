// The cache of answers: how long an answer serves and which one goes when it is full.

#include <gtest/gtest.h>

#include "ldap_directory/answer_cache.h"

namespace kvt::ldap_directory {
namespace {

using std::chrono::seconds;

// A found answer with one entry carrying the given name.
DirectoryAnswer FoundAnswer(const std::string& name) {
  DirectoryEntry entry;
  entry.names = {name};
  return DirectoryAnswer{DirectoryAnswer::State::kFound, {entry}, {}};
}

DirectoryAnswer NotFoundAnswer() { return DirectoryAnswer{DirectoryAnswer::State::kNotFound, {}, {}}; }

class AnswerCacheTest : public ::testing::Test {
 protected:
  AnswerCache::TimePoint now_{};
  AnswerCache Cache(std::size_t size) {
    // Found answers serve 300 s, not-found ones 60 s, and at most size answers are kept; the clock
    // reads now_, so tests move time by adding to it.
    return AnswerCache(CacheSettings{seconds(300), seconds(60), size}, [this] { return now_; });
  }
};

TEST_F(AnswerCacheTest, AnswersServeUntilTheirTimeToLiveNotFoundOnesShorter) {
  auto cache = Cache(10);
  cache.Put("found", FoundAnswer("Anna Berg/Sales/Acme"));
  cache.Put("outside", NotFoundAnswer());
  // At 59 s both answers serve; at exactly 60 s the not-found one is gone, and at 300 s the found
  // one too, after which Size is 0, so expired answers are removed and not just hidden.
  now_ += seconds(59);
  ASSERT_TRUE(cache.Get("found").has_value());
  ASSERT_TRUE(cache.Get("outside").has_value());
  EXPECT_EQ(cache.Get("outside")->state, DirectoryAnswer::State::kNotFound);
  now_ += seconds(1);
  EXPECT_FALSE(cache.Get("outside").has_value());
  EXPECT_EQ(cache.Get("found")->entries.at(0).names.at(0), "Anna Berg/Sales/Acme");
  now_ += seconds(240);
  EXPECT_FALSE(cache.Get("found").has_value());
  EXPECT_EQ(cache.Size(), 0u);
}

// Capacity 2: reading "a" leaves "b" least recently used, so putting "c" pushes out "b".
TEST_F(AnswerCacheTest, WhenFullTheLeastRecentlyUsedAnswerGoes) {
  auto cache = Cache(2);
  cache.Put("a", FoundAnswer("a"));
  cache.Put("b", FoundAnswer("b"));
  ASSERT_TRUE(cache.Get("a").has_value());  // b is now the least recently used
  cache.Put("c", FoundAnswer("c"));
  EXPECT_EQ(cache.Size(), 2u);
  EXPECT_TRUE(cache.Get("a").has_value());
  EXPECT_FALSE(cache.Get("b").has_value());
  EXPECT_TRUE(cache.Get("c").has_value());
}

// An unavailable answer is never kept, and a cache of size 0 keeps nothing at all.
TEST_F(AnswerCacheTest, KeepsNoUnavailableAnswerAndNothingWithoutRoom) {
  auto cache = Cache(10);
  cache.Put("down", DirectoryAnswer{DirectoryAnswer::State::kUnavailable, {}, "no server"});
  EXPECT_FALSE(cache.Get("down").has_value());
  auto none = Cache(0);
  none.Put("a", FoundAnswer("a"));
  EXPECT_FALSE(none.Get("a").has_value());
}

// Keys ignore the letter case of the asked value but differ by the kind of lookup, even for the
// same text.
TEST(AnswerCacheKeyTest, LetterCaseOfTheKeyAsideTheKindOfQuestionApart) {
  EXPECT_EQ(AnswerCache::KeyOf({LookupBy::kAddress, "Anna.Berg@Example.org"}),
            AnswerCache::KeyOf({LookupBy::kAddress, "anna.berg@example.org"}));
  EXPECT_NE(AnswerCache::KeyOf({LookupBy::kName, "aberg"}), AnswerCache::KeyOf({LookupBy::kAgent, "aberg"}));
}

}  // namespace
}  // namespace kvt::ldap_directory

/*
 * Tests the Failure record and its text. The first Fail sets the reason, subject and line, and the
 * first InStep sets the step, so the code that finds the fault is kept over the callers that pass
 * it on. Fail returns false in each call shown.
 */
#include "kvt_format/failure.h"

#include <gtest/gtest.h>

namespace kvt {
namespace {

TEST(FailureTest, TheCodeThatFindsTheFaultSpeaksFirst) {
  Failure failure;
  EXPECT_FALSE(Fail(failure, "the duration comes before the subject"));
  EXPECT_FALSE(Fail(failure, "an item of the notice cannot be written", "KVT_EVENTDURATION", 7));
  InStep(failure, "KvtInvitationAddField");
  InStep(failure, "KvtDecomposedToNoticeWorker");
  EXPECT_EQ(failure.reason, "the duration comes before the subject");
  EXPECT_EQ(failure.subject, "KVT_EVENTDURATION");
  EXPECT_EQ(failure.line, 7);
  EXPECT_EQ(failure.step, "KvtInvitationAddField");
}

// The record's parts are given in the order step, subject, line, reason. A zero line and empty
// parts are left out of the parentheses, and with none left only the reason remains.
TEST(FailureTest, TextGivesTheReasonThenWhatIsKnownOfWhere) {
  EXPECT_EQ(FailureText({"KvtDecomposeKvt", "KVT_TYPE", 3, "value 33 is outside 0 to 32"}),
            "value 33 is outside 0 to 32 (KvtDecomposeKvt, KVT_TYPE, line 3)");
  EXPECT_EQ(FailureText({"recipient screening", "Recipients", 0, "no Kalvero user"}),
            "no Kalvero user (recipient screening, Recipients)");
  EXPECT_EQ(FailureText({"", "", 0, "out of memory"}), "out of memory");
  EXPECT_TRUE(Failure{}.empty());
}

}  // namespace
}  // namespace kvt

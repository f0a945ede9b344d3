// The fuzz target of Kal21MeetingNoticeToKvt over its seeds and the inputs kept from its runs: each
// passes every check of the target.

#include <gtest/gtest.h>

#include "fuzz/kept_inputs.h"
#include "support/source_paths.h"

// The target itself, so that the test runs exactly what the fuzzer runs.
#include "../../fuzz/notice_to_kvt_fuzzer.cpp"  // NOLINT(bugprone-suspicious-include)

namespace {

TEST(NoticeToKvtFuzzRegression, EveryKeptInputPasses) {
  const int inputs = kvt::testing::RunKeptInputs(
      LLVMFuzzerTestOneInput, {"fuzz/seeds/notice_to_kvt", "tests/fuzz/data/notice_to_kvt_fuzzer",
                               "fuzz/corpora/notice_to_kvt_fuzzer"});
  EXPECT_GE(inputs, 9);
}

}  // namespace

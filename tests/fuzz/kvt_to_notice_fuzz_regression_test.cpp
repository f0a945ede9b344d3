// The fuzz target of Kal21KvtToMeetingNotice over its seeds and the inputs kept from its runs: each
// passes every check of the target.

#include <gtest/gtest.h>

#include "fuzz/kept_inputs.h"
#include "support/source_paths.h"

// The target itself, so that the test runs exactly what the fuzzer runs.
#include "../../fuzz/kvt_to_notice_fuzzer.cpp"  // NOLINT(bugprone-suspicious-include)

namespace {

TEST(KvtToNoticeFuzzRegression, EveryKeptInputPasses) {
  const int inputs = kvt::testing::RunKeptInputs(
      LLVMFuzzerTestOneInput,
      {"examples/kvt", "fuzz/corpus", "tests/fuzz/data/kvt_to_notice_fuzzer",
       "fuzz/corpora/kvt_to_notice_fuzzer"});
  EXPECT_GE(inputs, 15);
}

}  // namespace

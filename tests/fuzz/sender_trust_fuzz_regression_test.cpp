// The fuzz target of the trust decision over its kept inputs: the Authentication-Results of the
// forged-sender table and the cases the trust tests name.

#include <gtest/gtest.h>

#include "fuzz/kept_inputs.h"
#include "support/source_paths.h"

// The target itself, so that the test runs exactly what the fuzzer runs.
#include "../../fuzz/sender_trust_fuzzer.cpp"  // NOLINT(bugprone-suspicious-include)

namespace {

TEST(SenderTrustFuzzRegression, EveryKeptInputPasses) {
  const int inputs =
      kvt::testing::RunKeptInputs(LLVMFuzzerTestOneInput, {"tests/fuzz/data/sender_trust_fuzzer"});
  EXPECT_GE(inputs, 8);
}

}  // namespace

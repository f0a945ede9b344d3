// The fuzz target of from-ics over its seeds and the inputs kept from its runs: each is converted
// or refused without a fault, and what converts comes back unchanged through to-ics.

#include <gtest/gtest.h>

#include "fuzz/kept_inputs.h"
#include "support/source_paths.h"

// The target itself, so that the test runs exactly what the fuzzer runs.
#include "../../fuzz/ical_bridge_fuzzer.cpp"  // NOLINT(bugprone-suspicious-include)

namespace {

TEST(IcalBridgeFuzzRegression, EveryKeptInputPasses) {
  const int inputs = kvt::testing::RunKeptInputs(
      LLVMFuzzerTestOneInput, {"examples/ics", "tests/fuzz/data/ical_bridge_fuzzer",
                               "fuzz/corpora/ical_bridge_fuzzer"});
  EXPECT_GE(inputs, 11);
}

}  // namespace

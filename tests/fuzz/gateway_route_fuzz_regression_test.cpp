// The fuzz target of the mail gateway's decision over its seeds (the example mail) and the inputs
// kept from its runs: each reaches every recipient once, the original unchanged where it is not
// converted, and nothing converted is converted again.

#include <gtest/gtest.h>

#include "fuzz/kept_inputs.h"
#include "support/source_paths.h"

// The target itself, so that the test runs exactly what the fuzzer runs.
#include "../../fuzz/gateway_route_fuzzer.cpp"  // NOLINT(bugprone-suspicious-include)

namespace {

TEST(GatewayRouteFuzzRegression, EveryKeptInputPasses) {
  const int inputs = kvt::testing::RunKeptInputs(
      LLVMFuzzerTestOneInput, {"examples/mail", "tests/fuzz/data/gateway_route_fuzzer"});
  EXPECT_GE(inputs, 10);
}

}  // namespace

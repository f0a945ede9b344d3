// The fuzz target of the NOTE JSON reader over its seeds and the inputs kept from its runs: each
// passes every check of the target.

#include <gtest/gtest.h>

#include "fuzz/kept_inputs.h"
#include "support/source_paths.h"

// The target itself, so that the test runs exactly what the fuzzer runs.
#include "../../fuzz/note_json_fuzzer.cpp"  // NOLINT(bugprone-suspicious-include)

namespace {

TEST(NoteJsonFuzzRegression, EveryKeptInputPasses) {
  const int inputs = kvt::testing::RunKeptInputs(
      LLVMFuzzerTestOneInput, {"examples/notices", "tests/fuzz/data/note_json_fuzzer",
                               "fuzz/corpora/note_json_fuzzer"});
  EXPECT_GE(inputs, 6);
}

}  // namespace

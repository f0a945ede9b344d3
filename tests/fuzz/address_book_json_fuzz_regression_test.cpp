// The fuzz target of the ADDRESS BOOK JSON reader over its seeds and the inputs kept from its runs:
// each passes every check of the target.

#include <gtest/gtest.h>

#include "fuzz/kept_inputs.h"
#include "support/source_paths.h"

// The target itself, so that the test runs exactly what the fuzzer runs.
#include "../../fuzz/address_book_json_fuzzer.cpp"  // NOLINT(bugprone-suspicious-include)

namespace {

TEST(AddressBookJsonFuzzRegression, EveryKeptInputPasses) {
  const int inputs = kvt::testing::RunKeptInputs(
      LLVMFuzzerTestOneInput,
      {"examples/address-book.json", "tests/fuzz/data/address_book_json_fuzzer",
       "fuzz/corpora/address_book_json_fuzzer"});
  EXPECT_GE(inputs, 2);
}

}  // namespace

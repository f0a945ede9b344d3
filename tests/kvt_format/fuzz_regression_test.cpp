// The reader's fuzz target over its seed corpus and over the inputs it once stopped at: each is
// read without a fault, and what was read is written back into a stable text.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/velto_api.h"
#include "support/source_paths.h"

// The target itself, so that the test runs exactly what the fuzzer runs.
#include "../../fuzz/kvt_reader_fuzzer.cpp"  // NOLINT(bugprone-suspicious-include)

namespace {

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FuzzRegression, EveryKeptInputPasses) {
  const std::filesystem::path source(KVT_SOURCE_DIR);
  int inputs = 0;
  for (const auto& dir : {source / "fuzz/corpus", source / "tests/kvt_format/data/fuzz",
                          source / "fuzz/corpora/kvt_reader_fuzzer"}) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      SCOPED_TRACE(entry.path().string());
      platform::ResetPlatform();
      const std::string bytes = ReadBytes(entry.path());
      // The target aborts on a mismatch, which fails the test program.
      EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()),
                                       bytes.size()),
                0);
      ++inputs;
    }
  }
  EXPECT_GE(inputs, 6);
}

}  // namespace

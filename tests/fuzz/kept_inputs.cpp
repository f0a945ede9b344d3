/*
 * Feeds kept inputs to a fuzz target and counts them. Each place is joined to KVT_SOURCE_DIR: a
 * regular file runs as itself, and anything else is walked as a folder whose direct entries each
 * run once. Every run reads the whole file as bytes and expects the target to return zero, tracing
 * the path on failure.
 */
#include "fuzz/kept_inputs.h"
#include "support/source_paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace kvt::testing {
namespace {

void RunOne(FuzzTarget target, const std::filesystem::path& file) {
  SCOPED_TRACE(file.string());
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
}

}  // namespace

int RunKeptInputs(FuzzTarget target, const std::vector<std::filesystem::path>& places) {
  int inputs = 0;
  for (const auto& relative : places) {
    const std::filesystem::path place = std::filesystem::path(KVT_SOURCE_DIR) / relative;
    if (std::filesystem::is_regular_file(place)) {
      RunOne(target, place);
      ++inputs;
      continue;
    }
    for (const auto& entry : std::filesystem::directory_iterator(place)) {
      RunOne(target, entry.path());
      ++inputs;
    }
  }
  return inputs;
}

}  // namespace kvt::testing

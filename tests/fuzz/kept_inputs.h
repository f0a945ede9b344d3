#pragma once

// Runs a fuzz target over the inputs kept for it: its seeds and the inputs it once stopped at.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace kvt::testing {

using FuzzTarget = int (*)(const uint8_t* data, size_t size);

// Every file of the folders (relative to the source tree; a single file counts as itself) goes
// through the target, which aborts on a broken promise. Gives the number of inputs run.
int RunKeptInputs(FuzzTarget target, const std::vector<std::filesystem::path>& places);

}  // namespace kvt::testing

#pragma once

// Runs the built kvtconv as a separate process, for the tests of the tool's commands.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>
#include "support/source_paths.h"

namespace kvtconv::testing {

struct RunResult {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error
};

// Writes bytes to a file of the directory and gives its path.
std::string WriteTestFile(const std::filesystem::path& directory, std::string_view name,
                          std::string_view bytes);

// Where the program's standard output goes.
enum class StandardOutput {
  kFile,    // a file, read back into RunResult::out
  kClosed,  // closed, as by ">&-"
  kFull,    // /dev/full: every write fails for want of space
};

struct RunSettings {
  StandardOutput out = StandardOutput::kFile;
  // NAME=VALUE entries set in the program's environment on top of the test's own; a NAME
  // without "=" is taken out of it.
  std::vector<std::string> environment;
  // When not 0, the program runs with at most this many KiB of address space (ulimit -v).
  std::size_t addressSpaceKib = 0;
  // The program's working folder; empty: the test's own.
  std::filesystem::path workingDirectory = {};
};

// Runs KVTCONV_PATH with the arguments, feeding input to its standard input.
RunResult RunKvtconv(const std::vector<std::string>& args, std::string_view input = {},
                     const RunSettings& settings = {});
// Starts that many runs of the same command at once, then waits for all of them.
std::vector<RunResult> RunKvtconvAtOnce(int runs, const std::vector<std::string>& args,
                                        std::string_view input = {},
                                        const RunSettings& settings = {});

// The whole content of a file.
std::string ReadFileBytes(const std::filesystem::path& path);

}  // namespace kvtconv::testing

/*
 * Makes a fresh directory under the current temporary directory and points TMPDIR at it while the
 * object lives; destruction restores the earlier TMPDIR, or unsets it, then deletes the tree.
 */
#include "support/temporary_directory.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace platform::testing {

ScopedTemporaryDirectory::ScopedTemporaryDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kvt-test-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in the buffer itself, so pattern then holds the created
  // path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  if (const char* previous = getenv("TMPDIR")) {
    previous_ = previous;
    hadPrevious_ = true;
  }
  setenv("TMPDIR", path_.c_str(), 1);
}

ScopedTemporaryDirectory::~ScopedTemporaryDirectory() {
  if (hadPrevious_) {
    setenv("TMPDIR", previous_.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing if removal fails.
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScopedTemporaryDirectory::FileNames() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace platform::testing

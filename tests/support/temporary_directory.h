#pragma once

// A private directory that stands in for the temporary directory (TMPDIR) while it lives, so
// that a test can see which files a run leaves behind. Removed with its contents afterwards.

#include <string>
#include <vector>

namespace platform::testing {

class ScopedTemporaryDirectory {
 public:
  ScopedTemporaryDirectory();
  ~ScopedTemporaryDirectory();
  ScopedTemporaryDirectory(const ScopedTemporaryDirectory&) = delete;
  ScopedTemporaryDirectory& operator=(const ScopedTemporaryDirectory&) = delete;

  const std::string& Path() const { return path_; }
  std::vector<std::string> FileNames() const;  // sorted

 private:
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace platform::testing

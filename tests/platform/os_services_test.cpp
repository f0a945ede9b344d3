// Temporary files, the temporary directory and the error-dialog mode.

#include <sys/stat.h>
#include <unistd.h>

#include "support/platform_fixture.h"
#include "support/temporary_directory.h"

namespace platform::testing {
namespace {

using OsServicesTest = PlatformTest;

TEST_F(OsServicesTest, TemporaryFilesArePrivateUniqueAndNamedKvt) {
  ScopedTemporaryDirectory directory;
  // While directory lives, TemporaryDirectory reports its path.
  EXPECT_EQ(TemporaryDirectory(), directory.Path());
  std::string first, second;
  ASSERT_EQ(CreateTemporaryFile(TemporaryDirectory(), "KVT", first), kOk);
  ASSERT_EQ(CreateTemporaryFile(TemporaryDirectory(), "KVT", second), kOk);
  EXPECT_NE(first, second);
  // rfind at position 0 tests only for a prefix: the file lies in the directory and its name
  // begins with the prefix.
  EXPECT_EQ(first.rfind(directory.Path() + "/KVT", 0), 0u);
  struct stat info {};
  ASSERT_EQ(stat(first.c_str(), &info), 0);
  // Only the owner may read and write the file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(directory.FileNames().size(), 2u);
  unlink(first.c_str());
  unlink(second.c_str());
  // With both files removed the directory is empty, so creating them made nothing else there.
  EXPECT_TRUE(directory.FileNames().empty());
}

TEST_F(OsServicesTest, WithoutTmpdirTheDirectoryIsTmp) {
  const char* saved = getenv("TMPDIR");
  // The value is copied before unsetenv, because the pointer from getenv need not survive the
  // change.
  const std::string previous = saved != nullptr ? saved : "";
  unsetenv("TMPDIR");
  EXPECT_EQ(TemporaryDirectory(), "/tmp");
  if (saved != nullptr) setenv("TMPDIR", previous.c_str(), 1);
}

TEST_F(OsServicesTest, TemporaryFilesNeedAWritableDirectoryAndAPlainPrefix) {
  std::string path = "unchanged";
  EXPECT_EQ(CreateTemporaryFile("/nonexistent/directory", "KVT", path), kFileError);
  // A prefix holding a path is refused.
  EXPECT_EQ(CreateTemporaryFile("/tmp", "../KVT", path), kBadArgument);
  // Neither failure touches the output path.
  EXPECT_EQ(path, "unchanged");
}

TEST_F(OsServicesTest, TheErrorModeIsRemembered) {
  // SetErrorMode returns the mode it replaces, which is 0 after the reset.
  EXPECT_EQ(SetErrorMode(kFailCriticalErrors | kNoOpenFileErrorBox), 0u);
  EXPECT_EQ(ErrorMode(), kFailCriticalErrors | kNoOpenFileErrorBox);
  EXPECT_EQ(SetErrorMode(0), kFailCriticalErrors | kNoOpenFileErrorBox);
}

}  // namespace
}  // namespace platform::testing

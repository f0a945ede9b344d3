#include "cli/kvtconv_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/temporary_directory.h"

extern char** environ;

namespace kvtconv::testing {

std::string WriteTestFile(const std::filesystem::path& directory, std::string_view name,
                          std::string_view bytes) {
  const auto file = directory / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file.string();
}

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

// The test's environment with the settings' entries in place of those of the same name.
std::vector<std::string> Environment(const std::vector<std::string>& overrides) {
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=') + 1); };
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view name = nameOf(*entry);
    const bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) {
      return nameOf(o) == name;
    });
    if (!replaced) entries.emplace_back(*entry);
  }
  entries.insert(entries.end(), overrides.begin(), overrides.end());
  return entries;
}

std::vector<char*> NullTerminated(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

RunResult RunKvtconv(const std::vector<std::string>& args, std::string_view input,
                     const RunSettings& settings) {
  // The program's standard streams are files of a directory of its own.
  platform::testing::ScopedTemporaryDirectory dir;
  const std::filesystem::path path = dir.Path();
  const std::string in = WriteTestFile(path, "stdin", input);
  const std::string out = (path / "stdout").string();
  const std::string err = (path / "stderr").string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  switch (settings.out) {
    case StandardOutput::kFile:
      posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
      break;
    case StandardOutput::kClosed:
      posix_spawn_file_actions_addclose(&actions, 1);
      break;
    case StandardOutput::kFull:
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
      break;
  }
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> argv0{KVTCONV_PATH};
  argv0.insert(argv0.end(), args.begin(), args.end());
  std::vector<char*> argv = NullTerminated(argv0);
  std::vector<std::string> environment = Environment(settings.environment);
  std::vector<char*> envp = NullTerminated(environment);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, KVTCONV_PATH, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot run " KVTCONV_PATH);

  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  RunResult result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  if (settings.out == StandardOutput::kFile) result.out = ReadFileBytes(out);
  result.err = ReadFileBytes(err);
  return result;
}

}  // namespace kvtconv::testing

/*
 * Runs the built kvtconv as child processes whose standard input, output and error are files in a
 * fresh temporary directory. RunKvtconvAtOnce writes the input once and calls Start for every run
 * before it calls Finish for any, so the runs overlap. RunKvtconv is one such run. Start turns
 * RunSettings into file actions, an argument list and an environment. Finish waits for the child
 * and reads its files back before the directory is removed.
 */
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

#include "support/source_paths.h"
#include "support/temporary_directory.h"

// The process environment that Environment copies and edits for the child.
extern char** environ;

namespace kvtconv::testing {

// The file is truncated if it exists. The check comes after the write because a failed open also
// leaves the stream bad, so either failure throws.
std::string WriteTestFile(const std::filesystem::path& directory, std::string_view name,
                          std::string_view bytes) {
  const auto file = directory / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
  return file.string();
}

// A missing or unreadable file gives an empty string rather than an error, since the iterators
// compare equal at once.
std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

// The test's environment with the settings' entries in place of those of the same name, and
// without those named alone.
std::vector<std::string> Environment(const std::vector<std::string>& overrides) {
  // The name is everything before the first '='. An entry without '=' is a name as a whole,
  // because find gives npos and substr runs to the end.
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view name = nameOf(*entry);
    // An override drops the inherited entry of its name whether or not it has a value: "LANG"
    // removes LANG, and "LANG=C" replaces it.
    const bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) {
      return nameOf(o) == name;
    });
    if (!replaced) entries.emplace_back(*entry);
  }
  // Only overrides that have a '=' are appended, after the inherited entries, so a bare name can
  // only remove.
  std::copy_if(overrides.begin(), overrides.end(), std::back_inserter(entries),
               [](const std::string& o) { return o.find('=') != std::string::npos; });
  return entries;
}

// The pointers point into the strings, so the vector must outlive them and stay unchanged. The
// final nullptr ends argv and envp as exec requires.
std::vector<char*> NullTerminated(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

namespace {

// Starts KVTCONV_PATH with its standard streams on the files given; its process id.
pid_t Start(const std::vector<std::string>& args, const RunSettings& settings,
            const std::string& in, const std::string& out, const std::string& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  // With kClosed, descriptor 1 stays closed in the child. Only kFile produces output that Finish
  // reads back.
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
  // File actions run in order, so the opens above resolve relative paths against the test's own
  // directory, not this one.
  if (!settings.workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, settings.workingDirectory.c_str());
  }

  std::vector<std::string> argv0{KVTCONV_PATH};
  // A memory limit is the shell's to set, just before it becomes the program.
  const char* program = KVTCONV_PATH;
  // The shell sets ulimit -v and then execs the program, which inherits the limit. With 65536 the
  // script is "ulimit -v 65536 && exec "$0" "$@"", with $0 bound to KVTCONV_PATH and $@ to the
  // arguments appended below. If ulimit fails, the && stops the exec.
  if (settings.addressSpaceKib != 0) {
    argv0 = {"/bin/sh", "-c",
             "ulimit -v " + std::to_string(settings.addressSpaceKib) + " && exec \"$0\" \"$@\"",
             KVTCONV_PATH};
    program = "/bin/sh";
  }
  argv0.insert(argv0.end(), args.begin(), args.end());
  std::vector<char*> argv = NullTerminated(argv0);
  std::vector<std::string> environment = Environment(settings.environment);
  std::vector<char*> envp = NullTerminated(environment);

  pid_t pid = 0;
  // posix_spawn takes the program path as given, without a PATH search. It reports failure by its
  // return value, not errno. The actions are destroyed before any throw.
  const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error(std::string("cannot run ") + KVTCONV_PATH);
  return pid;
}

// Waits for the process and collects what it wrote.
RunResult Finish(pid_t pid, const RunSettings& settings, const std::string& out,
                 const std::string& err) {
  int wstatus = 0;
  // A signal that interrupts the wait is retried. Any other failure throws.
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  RunResult result;
  // A child ended by a signal gives -1, which no exit status can produce.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  if (settings.out == StandardOutput::kFile) result.out = ReadFileBytes(out);
  result.err = ReadFileBytes(err);
  return result;
}

}  // namespace

RunResult RunKvtconv(const std::vector<std::string>& args, std::string_view input,
                     const RunSettings& settings) {
  // A single run is one run started and awaited by RunKvtconvAtOnce.
  return RunKvtconvAtOnce(1, args, input, settings).front();
}

std::vector<RunResult> RunKvtconvAtOnce(int runs, const std::vector<std::string>& args,
                                        std::string_view input, const RunSettings& settings) {
  // The programs' standard streams are files of a directory of their own.
  platform::testing::ScopedTemporaryDirectory dir;
  // The directory and its stdin, stdoutN and stderrN files are removed when this function returns,
  // after every result has been read.
  const std::filesystem::path path = dir.Path();
  const std::string in = WriteTestFile(path, "stdin", input);
  auto out = [&](int i) { return (path / ("stdout" + std::to_string(i))).string(); };
  auto err = [&](int i) { return (path / ("stderr" + std::to_string(i))).string(); };
  std::vector<pid_t> started;
  // Every run is started before the first wait, so the processes overlap. The i-th run has its own
  // output files.
  for (int i = 0; i < runs; ++i) started.push_back(Start(args, settings, in, out(i), err(i)));
  std::vector<RunResult> results;
  for (int i = 0; i < runs; ++i) results.push_back(Finish(started[i], settings, out(i), err(i)));
  return results;
}

}  // namespace kvtconv::testing

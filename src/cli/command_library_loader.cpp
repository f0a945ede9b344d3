#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/cli_common.h"
#include "cli/command_library.h"

#ifndef KVT_COMMAND_LIBRARY_DIR
#define KVT_COMMAND_LIBRARY_DIR "../lib/kvtconv"
#endif

namespace kvtconv {
namespace {

namespace fs = std::filesystem;

// Where a library may stand, relative to the running tool: beside it in a build tree, in its
// library folder once installed.
std::vector<fs::path> Candidates(const char* file) {
  std::error_code error;
  const fs::path tool = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const fs::path folder = tool.parent_path();
  return {folder / file, folder / KVT_COMMAND_LIBRARY_DIR / file};
}

}  // namespace

const CommandLibrary* LibraryOf(std::string_view command) {
  for (const CommandLibrary& library : kCommandLibraries) {
    if (library.command == command) return &library;
  }
  return nullptr;
}

int RunInLibrary(const CommandLibrary& library, const Arguments& args) {
  std::string reasons;
  for (const fs::path& candidate : Candidates(library.file)) {
    std::error_code error;
    if (!fs::is_regular_file(candidate, error)) continue;
    // Kept loaded until the tool ends: GLib and GMime are not made to be unloaded.
    void* loaded = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (loaded == nullptr) {
      reasons += std::string("; ") + dlerror();
      continue;
    }
    auto entry = reinterpret_cast<CommandEntry>(dlsym(loaded, library.entry));
    if (entry == nullptr) {
      reasons += "; " + candidate.string() + " has no " + library.entry;
      continue;
    }
    std::vector<const char*> pointers;
    for (const std::string& arg : args) pointers.push_back(arg.c_str());
    return entry(pointers.data(), static_cast<int>(pointers.size()));
  }
  return Fail(kExitUsage, std::string("the library ") + library.file + " of the command " +
                              std::string(library.command) + " is not installed beside kvtconv" +
                              reasons);
}

}  // namespace kvtconv

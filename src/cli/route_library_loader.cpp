#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli/cli_common.h"
#include "cli/route_library.h"

#ifndef KVT_ROUTE_LIBRARY_DIR
#define KVT_ROUTE_LIBRARY_DIR "../lib/kvtconv"
#endif

namespace kvtconv {
namespace {

namespace fs = std::filesystem;

// Where the library may stand, relative to the running tool: beside it in a build tree, in its
// library folder once installed.
std::vector<fs::path> Candidates() {
  std::error_code error;
  const fs::path tool = fs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const fs::path folder = tool.parent_path();
  return {folder / kRouteLibraryName, folder / KVT_ROUTE_LIBRARY_DIR / kRouteLibraryName};
}

}  // namespace

int RunRouteLibrary(const std::vector<std::string>& args) {
  std::string reasons;
  for (const fs::path& candidate : Candidates()) {
    std::error_code error;
    if (!fs::is_regular_file(candidate, error)) continue;
    // Kept loaded until the tool ends: GLib and GMime are not made to be unloaded.
    void* library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      reasons += std::string("; ") + dlerror();
      continue;
    }
    auto entry = reinterpret_cast<RouteEntry>(dlsym(library, kRouteEntryName));
    if (entry == nullptr) {
      reasons += "; " + candidate.string() + " has no " + kRouteEntryName;
      continue;
    }
    std::vector<const char*> pointers;
    for (const std::string& arg : args) pointers.push_back(arg.c_str());
    return entry(pointers.data(), static_cast<int>(pointers.size()));
  }
  return Fail(kExitUsage, std::string("the route command's library ") + kRouteLibraryName +
                              " is not installed beside kvtconv" + reasons);
}

}  // namespace kvtconv

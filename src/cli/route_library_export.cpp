// The entry of kvtconv's route library (route_library.h): the command's arguments as the tool
// got them, run by the command itself.

#include <exception>
#include <new>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "cli/route_library.h"

extern "C" __attribute__((visibility("default"))) int kvtconv_run_route(const char* const* args,
                                                                         int count) {
  // Nothing thrown crosses into the tool, which is built apart from this library.
  try {
    return kvtconv::RunRoute(kvtconv::Arguments(args, args + count));
  } catch (const std::bad_alloc&) {
    return kvtconv::Fail(kvtconv::kExitRefused, "out of memory");
  } catch (const std::exception& e) {
    return kvtconv::Fail(kvtconv::kExitRefused, e.what());
  }
}

/*
 * Runs a library's command on the arguments copied into strings, and turns a thrown std::exception
 * into a refusal with exit status 1 and its message on standard error.
 */
#include <exception>
#include <new>

#include "cli/cli_common.h"
#include "cli/command_library.h"

namespace kvtconv {

int RunExported(int (*command)(const Arguments&), const char* const* args, int count) {
  try {
    return command(Arguments(args, args + count));
  } catch (const std::bad_alloc&) {
    return Fail(kExitRefused, "out of memory");
  } catch (const std::exception& e) {
    return Fail(kExitRefused, e.what());
  }
}

}  // namespace kvtconv

// The entry of kvtconv's mail library (command_library.h).

#include "cli/command_library.h"

extern "C" __attribute__((visibility("default"))) int kvtconv_run_route(const char* const* args,
                                                                         int count) {
  return kvtconv::RunExported(kvtconv::RunRoute, args, count);
}

// The entries of kvtconv's iCalendar library (command_library.h).

#include "cli/command_library.h"

// Exports two C-linkage entry points with default visibility; each passes its argument array and
// count to RunExported along with the matching iCalendar command runner.
#define KVT_EXPORT extern "C" __attribute__((visibility("default")))

KVT_EXPORT int kvtconv_run_to_ics(const char* const* args, int count) {
  return kvtconv::RunExported(kvtconv::RunToIcs, args, count);
}

KVT_EXPORT int kvtconv_run_from_ics(const char* const* args, int count) {
  return kvtconv::RunExported(kvtconv::RunFromIcs, args, count);
}

#pragma once

// The main thread's job while the milter serves: it takes the signals. A signal sent to the
// process goes to its main thread first when that thread has it open, so a stop or a reload is
// always this daemon's to handle, never a library thread's that waits for the same ones. The
// thread also gives the service manager its sign of life.

#include <functional>

#include "kvtgate/service_notifier.h"

namespace kvt::gate {

struct SignalHandlers {
  std::function<void()> reload;  // SIGUSR1
  std::function<void()> stop;    // the first SIGTERM, SIGHUP or SIGINT
};

// Waits for signals until finished() (asked at least once a second) is true; call it from the
// main thread. The signals must be blocked in every other thread; they are open in this one
// while it runs.
void ServeSignals(const SignalHandlers& handlers, ServiceNotifier& notifier,
                  const std::function<bool()>& finished);

}  // namespace kvt::gate

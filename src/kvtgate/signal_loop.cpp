#include "kvtgate/signal_loop.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <chrono>

namespace kvt::gate {

void ServeSignals(const SignalHandlers& handlers, ServiceNotifier& notifier,
                  const std::function<bool()>& finished) {
  sigset_t wanted;
  sigemptyset(&wanted);
  for (const int signal : {SIGUSR1, SIGTERM, SIGHUP, SIGINT}) sigaddset(&wanted, signal);
  // Half the watchdog's interval between signs of life, and never more than a second between
  // looks at whether the milter ended.
  std::chrono::microseconds wait = std::chrono::seconds(1);
  const auto interval = notifier.WatchdogInterval();
  if (interval) wait = std::min(wait, *interval / 2);
  const timespec timeout{static_cast<time_t>(wait.count() / 1000000),
                         static_cast<long>(wait.count() % 1000000) * 1000};
  bool stopped = false;
  while (!finished()) {
    if (interval) notifier.Alive();
    const int signal = sigtimedwait(&wanted, nullptr, &timeout);
    if (signal == SIGUSR1) {
      if (handlers.reload) handlers.reload();
    } else if (signal > 0 && !stopped) {
      stopped = true;
      if (handlers.stop) handlers.stop();
    }
  }
}

}  // namespace kvt::gate

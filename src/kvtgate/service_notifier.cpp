#include "kvtgate/service_notifier.h"

#include <systemd/sd-daemon.h>
#include <time.h>

#include <string>

namespace kvt::gate {

void ServiceNotifier::Send(std::string_view state) {
  // Unset_environment stays 0: a reload and the watchdog keep needing the socket.
  sd_notify(0, std::string(state).c_str());
}

void ServiceNotifier::Ready(std::string_view status) {
  Send("READY=1\nSTATUS=" + std::string(status));
}

void ServiceNotifier::Reloading() {
  // The service manager matches the reload to this moment by the monotonic clock.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long usec = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  Send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec));
}

void ServiceNotifier::Stopping(std::string_view status) {
  Send("STOPPING=1\nSTATUS=" + std::string(status));
}

std::optional<std::chrono::microseconds> ServiceNotifier::WatchdogInterval() const {
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return std::nullopt;
  return std::chrono::microseconds(usec);
}

void ServiceNotifier::Alive() { Send("WATCHDOG=1"); }

}  // namespace kvt::gate

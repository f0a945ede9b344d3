#pragma once

// What the service manager is told: ready once the socket listens, reloading around a re-read of
// the address book, stopping, and that the daemon is alive (its watchdog). Without a service
// manager (no NOTIFY_SOCKET in the environment) every call does nothing.

#include <chrono>
#include <optional>
#include <string_view>

namespace kvt::gate {

class ServiceNotifier {
 public:
  void Ready(std::string_view status);
  void Reloading();
  void Stopping(std::string_view status);
  // The interval at which the service manager wants a sign of life; none when it wants none.
  std::optional<std::chrono::microseconds> WatchdogInterval() const;
  void Alive();

 private:
  static void Send(std::string_view state);
};

}  // namespace kvt::gate

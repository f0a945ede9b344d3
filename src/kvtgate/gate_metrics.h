#pragma once

// The daemon's metrics in the Prometheus text format, over HTTP on a loopback address
// (metrics_listen; off when unset): messages by outcome and reason code, conversions by method
// and direction, the time a decision takes, refused reinjections, the size of the record. The
// counters are thread-safe: libmilter's threads count at once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvt::gate {

class GateMetrics {
 public:
  // Serves the metrics on listen ("127.0.0.1:9105" or "[::1]:9105"); none with
  // error when the address is not a loopback one or cannot be bound.
  static std::unique_ptr<GateMetrics> Serve(const std::string& listen, std::string& error);
  ~GateMetrics();

  void CountMessage(std::string_view outcome, std::string_view reason);
  void CountConversion(std::string_view method, std::string_view direction);
  void ObserveDecision(std::chrono::duration<double> taken);
  void CountReinjectionFailure();
  void SetRecordBytes(std::uint64_t bytes);

 private:
  struct Families;
  explicit GateMetrics(std::unique_ptr<Families> families);
  std::unique_ptr<Families> families_;
};

}  // namespace kvt::gate

#pragma once

// The daemon's log: one line per message (and a few at start and stop), to standard error or
// to syslog (facility mail, as the mail server logs). Lines are written whole under a lock, so
// that lines from several threads never interleave.

#include <mutex>
#include <string_view>

#include "kvtgate/gate_config.h"

namespace kvt::gate {

enum class LogLevel : int { kError = 0, kOutcome = 1, kStep = 3 };

class GateLog {
 public:
  GateLog(LogTarget target, int level);
  ~GateLog();
  GateLog(const GateLog&) = delete;
  GateLog& operator=(const GateLog&) = delete;

  bool Enabled(LogLevel level) const { return static_cast<int>(level) <= level_; }
  // Writes line (one line, without its newline) when level is enabled.
  void Write(LogLevel level, std::string_view line);

 private:
  LogTarget target_;
  int level_;
  std::mutex mutex_;
};

}  // namespace kvt::gate

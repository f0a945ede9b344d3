/*
 * Writes level-filtered lines to syslog or standard error, replacing control bytes and serializing
 * output under the mutex.
 */
#include "kvtgate/gate_log.h"

#include <syslog.h>

#include <cstdio>
#include <string>

namespace kvt::gate {

GateLog::GateLog(LogTarget target, int level) : target_(target), level_(level) {
  if (target_ == LogTarget::kSyslog) openlog("kvtgate", LOG_PID | LOG_NDELAY, LOG_MAIL);
}

GateLog::~GateLog() {
  if (target_ == LogTarget::kSyslog) closelog();
}

void GateLog::Write(LogLevel level, std::string_view line) {
  if (!Enabled(level)) return;
  // A line from mail may hold anything: control bytes would split or forge log lines.
  std::string clean;
  clean.reserve(line.size());
  for (const char c : line) {
    // Every byte below 0x20 and DEL becomes '?', so "a\nb" logs as "a?b"; bytes from 0x80 up pass
    // unchanged.
    clean += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  }
  std::lock_guard lock(mutex_);
  if (target_ == LogTarget::kSyslog) {
    syslog(level == LogLevel::kError ? LOG_ERR : LOG_INFO, "%s", clean.c_str());
  } else {
    clean += '\n';
    std::fwrite(clean.data(), 1, clean.size(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace kvt::gate

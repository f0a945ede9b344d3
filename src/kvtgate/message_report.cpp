/*
 * Turns a report into its log line, writes that line and counts the same outcome and reason, so
 * log and metrics come from one set of values; also sizes the store files for the metrics.
 */
#include "kvtgate/message_report.h"

#include <filesystem>

namespace kvt::gate {

std::string ReportLine(const MessageReport& report) {
  std::string line = report.queueId.empty() ? std::string("NOQUEUE") : report.queueId;
  line += ": ";
  line += report.line;
  line += " (reason: ";
  line += report.reason;
  line += ")";
  return line;
}

void Report(Gate& gate, LogLevel level, const MessageReport& report) {
  gate.log->Write(level, ReportLine(report));
  // Metrics are optional; without them only the line is written.
  if (gate.metrics) gate.metrics->CountMessage(report.outcome, report.reason);
}

std::uint64_t StoreBytes(const std::string& path) {
  std::uint64_t bytes = 0;
  for (const std::string& file : {path, path + "-wal"}) {
    std::error_code absent;
    const auto size = std::filesystem::file_size(file, absent);
    // A missing file adds 0 instead of failing.
    if (!absent) bytes += size;
  }
  return bytes;
}

}  // namespace kvt::gate

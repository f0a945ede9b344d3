#pragma once

// The module's lines in the server log: prefixed, cut to the host's line length, and filtered by
// the log level that the host passed with the current call.

#include <cstdint>
#include <string_view>

namespace kvt {

enum LogMessageType : int { kLogProgress = 0, kLogDetail = 3 };

// The level of the current call: 1 or more shows outcomes (type 0), 3 or more every step
// (type 3). Kept between calls, as the host sets it again with each one.
void SetLogLevel(int32_t level);
int32_t LogLevel();

// Writes "PXMTA: Kalvero Conversion " and the text as one line of at most 255 characters,
// when the log level allows the type.
void ServerLog(std::string_view text, int type);
// The same with printf formatting.
void ServerLogf(int type, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace kvt

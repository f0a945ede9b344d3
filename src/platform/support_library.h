#pragma once

// The support library of the server installation: error reports, bounded formatting, number
// parsing, the system code page and arithmetic on DateTimeParts.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/date_time_parts.h"

namespace platform {

// Codes of ReportError.
enum ReportedErrorCode : uint16_t {
  kLocalAllocationFailed = 3,  // detail: bytes asked for
  kBlockAllocationFailed = 4,  // detail: bytes asked for
  kReleaseFailed = 37,
  kListLinkInconsistent = 69,
};

struct ErrorReport {
  uint16_t code = 0;
  uint32_t detail = 0;
  friend bool operator==(const ErrorReport&, const ErrorReport&) = default;
};

// Records an internal error and returns; the caller goes on.
void ReportError(uint16_t code, uint32_t detail);
// The reports recorded so far, oldest first (the first 1024 of them), and a way to start afresh
// (tests, the tool).
std::vector<ErrorReport> ReportedErrors();
void ClearReportedErrors();

// printf into buffer: at most capacity - 1 characters and a NUL (nothing when capacity is 0).
// Returns the number of characters produced.
int FormatBounded(char* buffer, std::size_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Decimal text to a number, as atol does: optional blanks and sign, then the leading digits;
// text without digits gives 0. Callers check the range of the number, not a status.
int32_t ParseLong(std::string_view text);
uint32_t ParseUnsignedLong(std::string_view text);
uint8_t ParseByte(std::string_view text);

// The running system's code page: a setting, 1252 unless changed.
uint32_t NativeCodePage();
void SetNativeCodePage(uint32_t codePage);

// Options record and context value handed to OpenConverter.
struct ConvertOptions {
  uint8_t bytes[8] = {};
};
void PrepareConvertOptions(ConvertOptions& options, std::size_t size);
uint32_t ConvertContext();

// Adds minutes to parts in place, carrying into hours, days, months and years. 0 on failure
// (parts that are no calendar date, or a year out of range); the parts are then unchanged.
int AddToDateTimeParts(DateTimeParts& parts, int32_t minutes);
// Called on a date-time just before it is written as KVT text; leaves the parts unchanged.
int AdjustDateTimeParts(DateTimeParts& parts);
// end - start as whole days, hours and minutes (all of one sign); 0 on failure.
int DateDifference(const DateTimeParts& start, const DateTimeParts& end, int32_t& days,
                   int32_t& hours, int32_t& minutes, int32_t& fourth);
// The markers of the special timestamps 1 (maximum) and 0 (minimum): the year and every byte
// after it 2, or 1.
void SetMaximumParts(DateTimeParts& parts);
void SetMinimumParts(DateTimeParts& parts);
// Fills the single date of a one-entry custom-dates value: no particular date is known, so it
// becomes the minimum marker.
void PresetDateTimeParts(DateTimeParts& parts);

}  // namespace platform

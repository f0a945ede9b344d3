#pragma once

// The text form of every value kind in a KVT line: formatters for the writer, parsers for the
// reader. Composite values are sub-fields separated by "|"; an ESC byte protects a bar (or an
// ESC) that belongs to a text sub-field.

#include <optional>
#include <string>
#include <string_view>

#include "kvt_format/decomposed_message.h"
#include "kvt_format/keyword_table.h"
#include "kvt_format/values.h"

namespace kvt {

// The only value a stamp (kind 0) may have.
inline constexpr std::string_view kKvtStamp = "0|1|400158896";

// The text of a stored value, or none when the kind stores nothing that a field could carry
// (0, 1, 9, 15), the value is not of the kind's shape, or a date-time field does not fit its
// digits. Writing changes the value where the format says so: date-times of kinds 7 and 8 go
// through AdjustDateTimeParts, and a repeat rule is written with count 1 and keeps it.
[[nodiscard]] std::optional<std::string> FormatKvtValue(ValueKind kind, FieldValue& value);
// The same text appended to out (false as FormatKvtValue gives none; out then holds a part of
// it), so that a writer keeps one buffer for every value.
[[nodiscard]] bool AppendKvtValue(std::string& out, ValueKind kind, FieldValue& value);

// The stored value of a complete value text (continuation lines joined), texts converted from
// the message's code page. None when the text is not a value of the kind; then *why, when
// given, says what was wrong. Kinds 1, 15 (numbers the reader applies itself), 9 and 16 have
// no parser.
[[nodiscard]] std::optional<FieldValue> ParseKvtValue(const DecomposedMessage& message,
                                                      ValueKind kind, std::string_view text,
                                                      std::string* why = nullptr);
// The same, parsed straight into value (false as ParseKvtValue gives none; value is then not
// to be used), so that a reader filling a list builds each value where it stays.
[[nodiscard]] bool ParseKvtValueInto(const DecomposedMessage& message, ValueKind kind,
                                     std::string_view text, FieldValue& value,
                                     std::string* why = nullptr);

// A copy of text with an ESC before every "|" and every ESC, so that no byte of the text can
// end its sub-field or escape the separator after it.
std::string EscapeBars(std::string_view text);

// The 14-character KVT date-time "DDMMYYYY99hhmm"; none when a field has more digits than
// its place.
[[nodiscard]] std::optional<std::string> FormatKvtDateTime(const DateTimeParts& parts);
// Reads a KVT date-time by character position (seconds at 14 and 15 when asked for). A field
// that the text does not reach completely is 0.
DateTimeParts ParseKvtDateTime(std::string_view text, bool withSeconds);

}  // namespace kvt

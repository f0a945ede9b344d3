#pragma once

// Reading KVT text into a decomposed message.

#include <string_view>

#include "kvt_format/decomposed_message.h"
#include "kvt_format/failure.h"

namespace kvt {

// The text is read up to its first NUL byte. Returns the message, or null when the text is
// not a readable KVT message; then *failure, when given, says why: step "KvtDecomposeKvt", the
// keyword of the line at fault (none when no line is) and the line, from 1.
[[nodiscard]] MessagePtr KvtDecomposeKvt(std::string_view text, Failure* failure = nullptr);

}  // namespace kvt

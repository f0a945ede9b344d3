#pragma once

// Reading KVT text into a decomposed message.

#include <string>
#include <string_view>

#include "kvt_format/decomposed_message.h"

namespace kvt {

// Why a text was refused: the 1-based line number (0 when no line is at fault), the keyword of
// that line (-1 when none) and what was wrong.
struct ReadFailure {
  int line = 0;
  int keyword = -1;
  std::string reason;
};

// The text is read up to its first NUL byte. Returns the message, or null when the text is
// not a readable KVT message; then *failure, when given, says why.
MessagePtr KvtDecomposeKvt(std::string_view text, ReadFailure* failure = nullptr);

}  // namespace kvt

#pragma once

// Reading KVT text into a decomposed message.

#include <cstdint>
#include <optional>
#include <string_view>

#include "kvt_format/decomposed_message.h"
#include "kvt_format/failure.h"

namespace kvt {

// The text is read up to its first NUL byte. Returns the message, or null when the text is
// not a readable KVT message; then *failure, when given, says why: step "KvtDecomposeKvt", the
// keyword of the line at fault (none when no line is) and the line, from 1.
// textCodePage, where not 0, takes the place of the native code page: the texts are converted
// into it (the message's nativeCodePage), for a reader that keeps a text in its own code page.
[[nodiscard]] MessagePtr KvtDecomposeKvt(std::string_view text, Failure* failure = nullptr,
                                         uint32_t textCodePage = 0);
// The code page a KVT text's "KVT_CODEPAGE" line names; none without a readable one.
[[nodiscard]] std::optional<uint32_t> DeclaredCodePage(std::string_view text);

}  // namespace kvt

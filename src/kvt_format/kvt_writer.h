#pragma once

// Composing KVT text from a decomposed message.

#include <optional>
#include <string>

#include "kvt_format/decomposed_message.h"

namespace kvt {

// The KVT text (CR LF line ends, in the native code page, which its "KVT_CODEPAGE" line
// declares), or none when a field cannot be written. The text's length is its size.
// Writing may change the message: a repeat rule is written with count 1 and keeps it.
[[nodiscard]] std::optional<std::string> KvtComposeKvt(DecomposedMessage& message);

}  // namespace kvt

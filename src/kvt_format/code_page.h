#pragma once

// The code page of a message's texts and the conversion of a text to the native code page.

#include <cstdint>
#include <string>
#include <string_view>

#include "kvt_format/decomposed_message.h"

namespace kvt {

// Sets the message's code page, opening or closing its character-set handles; 0 closes them.
[[nodiscard]] bool SetMessageCodePage(DecomposedMessage& message, uint32_t codePage);
// Closes every character-set handle of the message; its code page stays as it was.
void CloseMessageCharsets(DecomposedMessage& message);
// Whether the message's texts are in another code page than the native one.
[[nodiscard]] bool NeedsConversion(const DecomposedMessage& message);
// A text of the message, without ESC bytes, in the native code page, into out; false when it
// cannot be converted (out is then unspecified). out keeps its allocator.
[[nodiscard]] bool ConvertFromMessage(const DecomposedMessage& message, std::string_view text,
                                      ValueText& out);

}  // namespace kvt

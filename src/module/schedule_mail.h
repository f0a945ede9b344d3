#pragma once

// The scheduling mail for the Kalvero agents of a meeting notice's recipients: the notice's
// KVT text as an attached file, deposited in the outgoing mail box.

#include <cstdint>
#include <string_view>

#include "host_access/name_lists.h"
#include "platform/velto_api.h"

namespace kvt {

struct ScheduleMail {
  std::string_view sender;  // the notice's principal, abbreviated, native characters
  NameList agents;          // the Kalvero agents: recipients and "SendTo"
  std::string_view topic;   // the subject, native characters
  std::string_view kvtText;
  std::string_view attachmentName;
};

// Builds the message in the mail box and stores it, which deposits it for delivery; notices of
// type "I" and "L" pass on their attached files. True when the message was stored; a message
// whose building failed is never stored.
[[nodiscard]] bool SendScheduleMail(platform::MailBoxHandle box, const ScheduleMail& mail,
                                    platform::NoteHandle notice);

// Header 2: the sender's name in canonical form, platform characters.
[[nodiscard]] bool AddSenderHeader(platform::NoteHandle message, std::string_view sender);
// A header holding a native text in platform characters.
[[nodiscard]] bool AddTranslatedHeader(platform::NoteHandle message, uint16_t header,
                                       std::string_view text);
// Attaches the text as a file of that name (nothing for an empty text) and, for notices of type
// "I" and "L", copies the notice's "$FILE" items. The temporary file is gone when it returns.
[[nodiscard]] bool AttachKvtText(platform::NoteHandle message, std::string_view text,
                                 std::string_view attachmentName, platform::NoteHandle notice);

}  // namespace kvt

#pragma once

// Writing one field of a decomposed message into the meeting notice.

#include "kvt_format/decomposed_message.h"
#include "kvt_to_notice/notice_write_state_internal.h"

namespace kvt {

// Writes the field, selected by its keyword and the message type. item is the item that holds
// the field, or null for the message's own fields. True when the field was written or needs
// nothing. A reply's stage number is changed in the field itself.
[[nodiscard]] bool KvtInvitationAddField(NoticeWriteState& state, DecomposedField& field,
                                         const DecomposedItem* item);

// The first-scheduled date-time of the item's unique id; none without an item or a unique id.
const DateTimeParts* FirstStartOfItem(const DecomposedItem* item);

}  // namespace kvt

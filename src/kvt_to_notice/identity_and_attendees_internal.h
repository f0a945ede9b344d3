#pragma once

// The meeting's identity and its people: the chair, the attendees, the link to the chair's
// appointment, and the tracking attendee that names the notice a reply answers.

#include "kvt_format/decomposed_message.h"
#include "kvt_to_notice/notice_write_state_internal.h"

namespace kvt {

// "KVT_EVENTUNIQUEID": Chair, and for a chair who is a Kalvero user APPTUNID with the note's
// identity record (types 0 and 3) or a $REF (other types).
[[nodiscard]] bool WriteEventUniqueId(NoticeWriteState& state, const EventUniqueId& id,
                                      const DecomposedItem*);

// "KVT_EVENTATTENDEE": RequiredAttendees or OptionalAttendees; an attendee's reference to the
// appointment; a tracking attendee sets the state's reference text instead.
[[nodiscard]] bool WriteEventAttendee(NoticeWriteState& state, const PersonValue& person,
                                      const DecomposedItem* item);

}  // namespace kvt

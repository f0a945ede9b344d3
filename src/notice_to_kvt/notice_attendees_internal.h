#pragma once

// The attendees of the meeting: chair, required and optional attendees, resources, the room and
// the tracking attendee, as "KVT_EVENTATTENDEE" fields of the meeting's item.

#include <cstdint>
#include <string_view>

#include "host_access/conversion_settings.h"
#include "host_access/kalvero_entries.h"
#include "kvt_format/decomposed_message.h"
#include "platform/velto_api.h"

namespace kvt {

struct AttendeeContext {
  std::string_view chair;      // the chair's abbreviated name
  std::string_view reference;  // the notice's "APPTUNID", every attendee's reference
  bool chairIsKalveroUser = false;
  int32_t messageType = 0;
  ConversionSettings settings;
};

// Adds the attendees in this order: the chair, "RequiredAttendees" (the chair and empty names
// passed over), "OptionalAttendees", "RequiredResources", "Room", and, for a chair who is not a
// Kalvero user, the tracking attendee. A required or optional attendee whose "KalStatus" entry
// is "5" is left out. False on failure.
[[nodiscard]] bool AddNoticeAttendees(platform::NoteHandle note, DecomposedItem& item,
                                      const AttendeeContext& context);
// The same with the entries of the people already looked up in this call.
[[nodiscard]] bool AddNoticeAttendees(platform::NoteHandle note, DecomposedItem& item,
                                      const AttendeeContext& context, KalveroEntries& entries);

}  // namespace kvt

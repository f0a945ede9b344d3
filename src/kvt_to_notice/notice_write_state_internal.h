#pragma once

// What the parts of the notice writer share: the state of one conversion, and the notice's links
// to the meeting (its identity record and $REF items).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host_access/conversion_settings.h"
#include "host_access/identifier_text.h"
#include "kvt_format/decomposed_message.h"
#include "kvt_format/failure.h"
#include "platform/date_time_parts.h"
#include "platform/timestamp.h"
#include "platform/velto_api.h"

namespace kvt {

// The state of one conversion, handed to every call of the field writer.
struct NoticeWriteState {
  platform::NoteHandle note = 0;
  platform::DbHandle database = 0;  // new universal ids come from it
  ConversionSettings settings;
  int32_t messageType = 0;
  DateTimeParts runningStart;  // the last event date-time seen; the duration advances it
  // The start that a type-6 message carries in its subject; none until the subject is seen.
  std::optional<platform::Timestamp> subjectStart;
  std::string referenceText;  // identifier text of the notice that a reply answers
  Failure failure;            // why a field was not written
};

// Types whose notice is the meeting itself: the identity goes into the note's identity record,
// not into a $REF.
[[nodiscard]] bool CarriesOwnIdentity(int32_t messageType);

// Appends a $REF item holding one note reference. The caller decides whether the result matters.
platform::Status AppendNoteReference(platform::NoteHandle note, const IdentifierWords& identifier);
// Sets the note's identity record to the identifier, sequence number and time 0.
platform::Status SetNoteIdentity(platform::NoteHandle note, const IdentifierWords& identifier);
// Whether the note has no $REF item yet (a failing look-up counts as neither).
[[nodiscard]] bool HasNoReference(platform::NoteHandle note);

}  // namespace kvt

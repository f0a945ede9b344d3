#pragma once

// Writing a decomposed KVT scheduling message into a meeting notice.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host_access/conversion_settings.h"
#include "host_access/identifier_text.h"
#include "kvt_format/decomposed_message.h"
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
  DateTimeParts runningStart;       // the last event date-time seen; the duration advances it
  // The start that a type-6 message carries in its subject; none until the subject is seen.
  std::optional<platform::Timestamp> subjectStart;
  std::string referenceText;        // identifier text of the notice that a reply answers
};

// What a message type makes of the notice.
struct NoticeTypeEntry {
  int32_t messageType;
  std::string_view letter;  // NoticeType
  uint32_t viewIcon;        // _ViewIcon
  bool refOptions;          // $RefOptions = "1" is written
  bool refused;             // the message cannot become a notice
};

// The row of a message type; types without a row of their own get the row of "*".
const NoticeTypeEntry& NoticeTypeFor(int32_t messageType);

// Replies take the reference of the notice they answer.
bool IsReplyType(int32_t messageType);
// Types whose notice is the meeting itself: the identity goes into the note's identity record,
// not into a $REF.
bool CarriesOwnIdentity(int32_t messageType);

// Appends a $REF item holding one note reference. The caller decides whether the result matters.
platform::Status AppendNoteReference(platform::NoteHandle note, const IdentifierWords& identifier);
// Sets the note's identity record to the identifier, sequence number and time 0.
platform::Status SetNoteIdentity(platform::NoteHandle note, const IdentifierWords& identifier);
// Whether the note has no $REF item yet (a failing look-up counts as neither).
bool HasNoReference(platform::NoteHandle note);

// Writes the message into the note. The message may be changed in place (the stage number of
// a reply). False when a step failed; items written before the failure stay in the note.
bool KvtDecomposedToNoticeWorker(platform::DbHandle database, DecomposedMessage& message,
                                 platform::NoteHandle note, const ConversionSettings& settings);

}  // namespace kvt

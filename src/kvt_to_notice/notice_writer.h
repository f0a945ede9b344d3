#pragma once

// The direction from KVT to meeting notice, as the module's driver calls it: a decomposed KVT
// scheduling message written into a meeting notice. Everything else of the direction is in its
// *_internal.h headers, for its own files and its tests.

#include <cstddef>

#include "host_access/conversion_settings.h"
#include "kvt_format/decomposed_message.h"
#include "kvt_format/failure.h"
#include "platform/velto_api.h"

namespace kvt {

// Writes the message into the note. The message may be changed in place (the stage number of
// a reply). False when a step failed; then failure says which, with the keyword and the KVT
// line of the field at fault where there is one. Items written before the failure stay in the
// note.
[[nodiscard]] bool KvtDecomposedToNoticeWorker(platform::DbHandle database,
                                               DecomposedMessage& message,
                                               platform::NoteHandle note,
                                               const ConversionSettings& settings,
                                               Failure& failure);

// Draws count new universal ids from the database and appends them, as identifier texts, to
// REPEATIDS. An id that cannot be drawn is left out.
platform::Status AppendNewRepeatIds(platform::NoteHandle note, platform::DbHandle database,
                                    std::size_t count);

}  // namespace kvt

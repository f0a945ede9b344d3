/*
 * Turns a Status into a fixed English message by a linear search of a constant table. A status
 * missing from the table gives "unknown status". Every text is a string literal, so the pointer
 * returned stays valid for the whole run.
 */
#include <array>

#include "platform/velto_api.h"

namespace platform {
namespace {

struct StatusName {
  Status status;
  const char* text;
};

// Entries can be in any order. If a status appeared twice, the first entry would win.
constexpr std::array kStatusTexts{
    StatusName{kOk, "no error"},
    StatusName{kInvalidHandle, "invalid or stale handle"},
    StatusName{kItemNotFound, "item not found"},
    StatusName{kNoMemory, "insufficient memory"},
    StatusName{kInjectedFault, "injected fault"},
    StatusName{kBadArgument, "invalid argument"},
    StatusName{kObjectNotFound, "object not found"},
    StatusName{kDuplicateNote, "a different note with the same universal id is already stored"},
    StatusName{kBufferTooSmall, "result does not fit the buffer"},
    StatusName{kBadTime, "invalid time or time zone"},
    StatusName{kFileError, "file error"},
    StatusName{kBadName, "invalid name"},
    StatusName{kWrongDataType, "value does not match its data type"},
};

}  // namespace

// Never returns null, even for an unknown status.
const char* StatusText(Status status) {
  for (const auto& entry : kStatusTexts) {
    if (entry.status == status) return entry.text;
  }
  return "unknown status";
}

}  // namespace platform

/*
 * Builds the meeting item's "KVT_EVENTATTENDEE" fields from the notice's name lists.
 * AddNoticeAttendees adds the chair first, then walks "RequiredAttendees", "OptionalAttendees",
 * "RequiredResources" and "Room". For each name it reads codes from "KalStatus" (and, for
 * attendees, "KalState") at the name's position, finds the name in the shared KalveroEntries and
 * adds the person through NoticePerson. The first failed read, lookup or add stops the whole walk
 * with false, and fields added before it stay in the item. The tracking attendee comes last, only
 * when WantsTrackingAttendee holds.
 */
#include "notice_to_kvt/notice_attendees_internal.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "host_access/note_items.h"
#include "kvt_format/code_table.h"
#include "kvt_format/message_types.h"
#include "notice_to_kvt/notice_person_internal.h"

namespace kvt {
namespace {

// Size limit for reading attendee, resource and room names.
constexpr uint16_t kNameSize = 256;
// Size limit for reading the short "KalStatus" and "KalState" codes.
constexpr uint16_t kCodeSize = 5;

// Table value for a status code; a code not in kStatusCodes gives both fields zero through the
// default in ReadStatus.
struct StatusCodes {
  uint32_t personKind = 0;
  uint32_t personFlags = 0;
};

// "KalStatus" entries.
constexpr TextCode<StatusCodes> kStatusCodes[] = {
    {"2", {1, 0}},
    {"3", {1, 0x80}},
    {"4", {2, 0}},
};
// An attendee with this status is not invited; resources and the room keep it.
constexpr std::string_view kLeftOutStatus = "5";

// "KalState" entries.
constexpr TextCode<uint32_t> kStateFlags[] = {
    {"1", 0x2},
    {"2", 0x4},
    {"3", 0x8},
    {"4", 0x400},
};

// "KalveroEntryType" of a required attendee's address-book entry.
constexpr TextCode<uint32_t> kEntryTypes[] = {
    {"3", kEntryResource},
    {"4", kEntryRoom},
};

// The tracking attendee's name is this prefix followed by the lowercased reference, so reference
// "AB12" gives "z:velto tracking#:ab12".
constexpr std::string_view kTrackingPrefix = "z:velto tracking#:";

// Reads the code at index of a list item; none when the read fails.
std::optional<std::string> ReadCode(platform::NoteHandle note, std::string_view item,
                                    uint16_t index) {
  std::string code;
  if (!NoticeGetTextEntry(note, item, index, code, kCodeSize)) return std::nullopt;
  return code;
}

std::optional<std::string> ReadNameEntry(platform::NoteHandle note, std::string_view item,
                                         uint16_t index) {
  std::string name;
  if (!NoticeGetNameEntry(note, item, index, name, kNameSize)) return std::nullopt;
  return name;
}

// False when NoticePerson yields nothing or the field cannot be added.
bool AddPerson(DecomposedItem& item, std::string_view name, const PersonCodes& codes,
               const KalveroEntry& details, std::string_view reference) {
  const auto person = NoticePerson(name, codes, details, reference);
  return person && AddItemField(item, KVT_EVENTATTENDEE, *person);
}

// A name with no entry (Find gives null) makes this false, so it stops the walk instead of being
// skipped.
bool AddLookedUpPerson(DecomposedItem& item, std::string_view name, const PersonCodes& codes,
                       std::string_view reference, KalveroEntries& entries) {
  const KalveroEntry* details = entries.Find(name);
  return details != nullptr && AddPerson(item, name, codes, *details, reference);
}

// The codes of a "KalStatus" entry, and whether it leaves the attendee out.
struct Status {
  PersonCodes codes;
  bool leftOut = false;
};

// An unknown code keeps kind and flags at zero; leftOut holds only for exactly "5". The caller may
// still override entryType.
std::optional<Status> ReadStatus(platform::NoteHandle note, uint16_t index, uint32_t entryType) {
  const auto code = ReadCode(note, "KalStatus", index);
  if (!code) return std::nullopt;
  const StatusCodes status = LookupCode(kStatusCodes, *code, StatusCodes{});
  return Status{PersonCodes{status.personKind, status.personFlags, entryType},
                *code == kLeftOutStatus};
}

// Status and state of a required or optional attendee; none when either cannot be read.
std::optional<Status> ReadAttendeeStatus(platform::NoteHandle note, uint16_t index,
                                         uint32_t entryType) {
  auto status = ReadStatus(note, index, entryType);
  if (!status) return std::nullopt;
  const auto state = ReadCode(note, "KalState", index);
  if (!state) return std::nullopt;
  // State flags are OR'd into the status flags, and an unknown state adds nothing: status "3" with
  // state "2" gives flags 0x80 | 0x4 = 0x84.
  status->codes.personFlags |= LookupCode(kStateFlags, *state, 0u);
  return status;
}

// Calls add with the position and name of every non-empty entry of a name list; false at the
// first failure.
template <typename Add>
bool ForEachNamedEntry(platform::NoteHandle note, std::string_view list, Add&& add) {
  // Positions run from 0 to count - 1; the callback gets the position, so codes read from the
  // parallel lists use the same index.
  const uint16_t count = platform::CountTextEntries(note, list);
  for (uint16_t p = 0; p < count; ++p) {
    const auto name = ReadNameEntry(note, list, p);
    if (!name) return false;
    // An empty name is skipped but its position still counts, so later names keep their
    // "KalStatus" index.
    if (!name->empty() && !add(p, *name)) return false;
  }
  return true;
}

// The chair is an attendee already.
bool AddRequiredAttendees(platform::NoteHandle note, DecomposedItem& item,
                          const AttendeeContext& context, KalveroEntries& entries) {
  return ForEachNamedEntry(note, "RequiredAttendees", [&](uint16_t p, const std::string& name) {
    // Returning true skips the chair and goes on with the next name.
    if (name == context.chair) return true;
    auto status = ReadAttendeeStatus(note, p, kEntryPerson);
    if (!status) return false;
    if (status->leftOut) return true;
    const KalveroEntry* details = entries.Find(name);
    if (details == nullptr) return false;
    // The entry type comes from the address-book entry: "3" gives resource, "4" gives room,
    // anything else person.
    status->codes.entryType = LookupCode(kEntryTypes, details->entryType, uint32_t{kEntryPerson});
    return AddPerson(item, name, status->codes, *details, context.reference);
  });
}

// Optional attendees are people in their own right: their own name, entry type person.
bool AddOptionalAttendees(platform::NoteHandle note, DecomposedItem& item,
                          const AttendeeContext& context, KalveroEntries& entries) {
  return ForEachNamedEntry(note, "OptionalAttendees", [&](uint16_t p, const std::string& name) {
    auto status = ReadAttendeeStatus(note, p, kEntryPerson);
    if (!status) return false;
    if (status->leftOut) return true;
    // Marks the person optional on top of the status and state flags.
    status->codes.personFlags |= kOptionalFlag;
    return AddLookedUpPerson(item, name, status->codes, context.reference, entries);
  });
}

bool AddResources(platform::NoteHandle note, DecomposedItem& item, const AttendeeContext& context,
                  KalveroEntries& entries) {
  return ForEachNamedEntry(note, "RequiredResources", [&](uint16_t p, const std::string& name) {
    // Resources read no "KalState", and their leftOut is not checked, so status "5" still adds
    // them.
    const auto status = ReadStatus(note, p, kEntryResource);
    return status && AddLookedUpPerson(item, name, status->codes, context.reference, entries);
  });
}

// The room's status stands in "KalStatus" just after the resources'.
bool AddRoom(platform::NoteHandle note, DecomposedItem& item, const AttendeeContext& context,
             KalveroEntries& entries) {
  std::string room;
  // A failed read of "Room" is a failure; an empty room adds nothing and succeeds.
  if (!NoticeGetName(note, "Room", room, kNameSize)) return false;
  if (room.empty()) return true;
  // The room's index is the resource count: with two resources, "KalStatus" entry 2 is read.
  auto status = ReadStatus(note, platform::CountTextEntries(note, "RequiredResources"), kEntryRoom);
  if (!status) return false;
  status->codes.personFlags |= kOptionalFlag;
  return AddLookedUpPerson(item, room, status->codes, context.reference, entries);
}

// All three must hold: the chair is no Kalvero user, the setting is on, and the message type
// describes a meeting.
bool WantsTrackingAttendee(const AttendeeContext& context) {
  return !context.chairIsKalveroUser && context.settings.trackingAttendee &&
         DescribesMeeting(context.messageType);
}

// Carries the notice's reference id to Kalvero, so that replies find the Velto appointment.
bool AddTrackingAttendee(DecomposedItem& item, const AttendeeContext& context) {
  std::string name(kTrackingPrefix);
  for (char c : context.reference) {
    // Casting to unsigned char keeps tolower defined for bytes above 0x7F.
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // The tracking person is not looked up; it gets an empty KalveroEntry.
  return AddPerson(item, name, PersonCodes{kTrackingKind, 0, kEntryUnspecified}, KalveroEntry{},
                   context.reference);
}

}  // namespace

bool AddNoticeAttendees(platform::NoteHandle note, DecomposedItem& item,
                        const AttendeeContext& context, KalveroEntries& entries) {
  // The chair must have an address-book entry, or no attendee is added.
  if (!AddLookedUpPerson(item, context.chair,
                         PersonCodes{kChairKind, kChairFlag, kEntryUnspecified},
                         context.reference, entries)) {
    return false;
  }
  // Short-circuit evaluation keeps the documented order and stops at the first list that fails.
  if (!AddRequiredAttendees(note, item, context, entries) ||
      !AddOptionalAttendees(note, item, context, entries) ||
      !AddResources(note, item, context, entries) || !AddRoom(note, item, context, entries)) {
    return false;
  }
  // True when no tracking attendee is wanted.
  return !WantsTrackingAttendee(context) || AddTrackingAttendee(item, context);
}

bool AddNoticeAttendees(platform::NoteHandle note, DecomposedItem& item,
                        const AttendeeContext& context) {
  // Fresh entries, used only for this call.
  KalveroEntries entries;
  return AddNoticeAttendees(note, item, context, entries);
}

}  // namespace kvt

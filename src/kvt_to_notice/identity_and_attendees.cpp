/*
 * Writes the chair and attendee fields of a meeting notice. For a chair whose address-book entry
 * has a KalveroAgentName, WriteEventUniqueId derives an identifier from the unique id's creation
 * and first-start times, stores it as APPTUNID text and links the notice to the appointment,
 * through the note's identity record or through a $REF depending on the message type. Attendees go
 * to the required or optional list. A tracking attendee is never listed; it leaves the upper-cased
 * tail of its name in the state's referenceText, which the notice writer later turns into a
 * reply's $REF.
 */
#include "kvt_to_notice/identity_and_attendees_internal.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "host_access/identifier_text.h"
#include "host_access/note_items.h"
#include "host_access/lookup_user_item.h"
#include "host_access/server_log.h"

namespace kvt {
namespace {

constexpr std::size_t kIdentifierTextLength = 32;

bool TimestampOfLogged(const char* label, const DateTimeParts& parts, platform::Timestamp& time) {
  ServerLogf(kLogDetail, "%s: yr %d mo %d day %d hr %d min %d sec %d", label, parts.year,
             parts.month, parts.day, parts.hour, parts.minute, parts.second);
  return TimestampFromLocalParts(parts, time);
}

// Ties the notice to the appointment: the note's own identity for the meeting itself, a
// reference to it for every other message. Results are not tested: the notice stands without.
void LinkToAppointment(const NoticeWriteState& state, const IdentifierWords& identifier) {
  if (CarriesOwnIdentity(state.messageType)) {
    (void)SetNoteIdentity(state.note, identifier);
  } else {
    (void)AppendNoteReference(state.note, identifier);
  }
}

// Nothing is remembered unless the settings ask for a tracking attendee.
void RememberAnsweredNotice(NoticeWriteState& state, std::string_view name) {
  if (!state.settings.trackingAttendee) return;
  // Keeps the last 32 characters, the length of an identifier text. A 40-character name drops its
  // first 8, and a shorter name is kept whole.
  std::string tail(name.substr(name.size() - std::min(name.size(), kIdentifierTextLength)));
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  state.referenceText = std::move(tail);
}

}  // namespace

bool WriteEventUniqueId(NoticeWriteState& state, const EventUniqueId& id, const DecomposedItem*) {
  if (!NoticeSetName(state.note, "Chair", id.chair)) return false;
  // Gives none when the search itself fails and an empty text when the chair has no agent name.
  const std::optional<std::string> agent = LookupUserItem(id.chair, "KalveroAgentName");
  if (!agent) return Fail(state.failure, "the address book cannot be searched for the chair");
  if (agent->empty()) return true;  // the chair is no Kalvero user
  platform::Timestamp firstStart;
  platform::Timestamp created;
  if (!TimestampOfLogged("OriginalDateTime", id.firstStart, firstStart) ||
      !TimestampOfLogged("CreateTime", id.created, created)) {
    return Fail(state.failure, "the unique id's times are no valid times");
  }
  // Both times go through TimestampOfLogged first, so the server log shows the parts of any time
  // that fails to convert.
  const IdentifierWords identifier = IdentifierFromTimestamps(created, firstStart);
  const std::string text = FormatIdentifierText(identifier);
  // Not tested, as the link below: the notice stands without.
  (void)platform::WriteTextItem(state.note, "APPTUNID", text);
  ServerLogf(kLogDetail, "processing message (chair is kal 2.x user) with apptunid %s",
             text.c_str());
  LinkToAppointment(state, identifier);
  return true;
}

bool WriteEventAttendee(NoticeWriteState& state, const PersonValue& person,
                        const DecomposedItem* item) {
  // The tracking attendee never joins the attendee lists.
  if (person.personKind == kTrackingKind) {
    RememberAnsweredNotice(state, person.name);
    return true;
  }
  if (item != nullptr) {
    // This happens only while the note has no $REF. For types that link by $REF, the first
    // reference written wins. Types that carry their own identity add no $REF, so each attendee
    // with a reference writes APPTUNID and the identity again.
    if (person.reference && HasNoReference(state.note)) {
      (void)platform::WriteTextItem(state.note, "APPTUNID", *person.reference);
      LinkToAppointment(state, ParseIdentifierText(*person.reference));
    }
    const FieldValue* value = FindItemField(*item, KVT_EVENTUNIQUEID);
    const auto* id = value != nullptr ? std::get_if<EventUniqueId>(value) : nullptr;
    // This is an exact comparison of the name texts; an attendee spelled differently from the
    // chair is still listed.
    if (id != nullptr && id->chair == person.name) return true;  // the chair is not listed
  }
  const char* list =
      (person.personFlags & kOptionalFlag) != 0 ? "OptionalAttendees" : "RequiredAttendees";
  return NoticeAppendName(state.note, list, person.name, 1);
}

}  // namespace kvt

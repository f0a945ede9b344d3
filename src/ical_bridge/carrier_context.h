#pragma once

// What reading and writing one message's properties needs beside the value itself: the server's
// zone, the address book, the calendar read (for its VTIMEZONEs), the warnings and the store.

#include <libical/ical.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ical_bridge/bridge.h"
#include "ical_bridge/source_lines.h"
#include "ical_bridge/warnings.h"
#include "kvt_format/values.h"

namespace kvt::ical {

struct CarrierContext {
  icaltimezone* serverZone = nullptr;
  std::string serverZoneName;
  const Directory* directory = nullptr;
  Clock clock;
  icalcomponent* calendar = nullptr;  // the calendar read, for its VTIMEZONEs
  WarningList* warnings = nullptr;
  UidPairing* store = nullptr;
  const SourceLines* lines = nullptr;  // of the iCalendar text read; none when writing one
  bool forOutsideRecipients = false;  // BridgeSettings::forOutsideRecipients
  // The code page of the KVT texts, 0 for the native one. The address book's texts are native:
  // BookForm and MessageForm convert between the two.
  uint32_t codePage = 0;
};

// The KVT text of a unique id as the store holds it: its chair in the native code page where
// that holds it (so that runs in other code pages find it), else as the message holds it.
std::optional<std::string> StoreText(EventUniqueId id, const CarrierContext& context);

// A text of the message as the address book holds it, and a text of the book as the message
// holds it; none when the other code page cannot hold it.
std::optional<std::string> BookForm(std::string_view text, const CarrierContext& context);
std::optional<std::string> MessageForm(std::string_view native, const CarrierContext& context);

// The unique id a UID stands for: its KVT form, or the store's pair; none when it has neither.
// False (with error) when the store cannot be read.
bool ResolveUid(std::string_view uid, const CarrierContext& context,
                std::optional<EventUniqueId>& id, std::string& error);

// Adds a warning, each once however many properties it concerns; the property and line it
// concerns (the first one), where known, in brackets: "... (DTSTART, line 6)".
void Warn(const CarrierContext& context, std::string warning, std::string_view property = {},
          int line = 0);
// Adds a warning of a kind said alike of many persons (WarningList::AddAbout).
void WarnAbout(const CarrierContext& context, std::string_view kindText, std::string_view person,
               std::string_view property = {}, int line = 0);

// The line of the text read on which a property begins; 0 when writing, or it is not known.
int SourceLine(const CarrierContext& context, const icalproperty* property);

// The store pairs the unique id of one occurrence of a meeting with a key of the meeting's UID
// and the occurrence's original start (its KVT date-time text), joined by the byte 0x1F, which
// no UID the bridge takes holds.
std::string OccurrenceKey(std::string_view uid, std::string_view originalStart);
// The meeting's UID in a key the store holds: the UID of an occurrence's key, else the key.
std::string_view UidOfKey(std::string_view key);

// A repeating meeting is remembered as a whole too: its UID (as the key of an occurrence without
// original start) paired with its unique id less the first start. A message about one occurrence
// (the meeting's chair and creation time, the occurrence's original start as the first start)
// then finds the meeting's UID even when no message about that occurrence came by before, such
// as an occurrence the KVT side moved. The message is right without it: a store that cannot
// remember is a warning, not a refusal.
// An all-day meeting (DATE values) is remembered with the mark kAllDayMark in its key, so that
// a message about one of its occurrences names it by its date both ways.
void RememberMeeting(std::string_view uid, const EventUniqueId& id, const CarrierContext& context,
                     bool allDay = false);
inline constexpr std::string_view kAllDayMark = "DATE";
// Whether the store remembers the meeting of the UID as an all-day one.
bool RemembersAllDay(std::string_view uid, const CarrierContext& context);
// The UID of the repeating meeting whose occurrence the unique id names; none when no meeting of
// its chair and creation time is remembered. False (with error) when the store cannot be read.
bool MeetingUidOf(const EventUniqueId& occurrence, const CarrierContext& context,
                  std::optional<std::string>& uid, std::string& error);

}  // namespace kvt::ical

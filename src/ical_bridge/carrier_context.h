#pragma once

// What reading and writing one message's properties needs beside the value itself: the server's
// zone, the address book, the calendar read (for its VTIMEZONEs), the warnings and the store.

#include <libical/ical.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ical_bridge/bridge.h"
#include "kvt_format/values.h"

namespace kvt::ical {

struct CarrierContext {
  icaltimezone* serverZone = nullptr;
  std::string serverZoneName;
  const Directory* directory = nullptr;
  Clock clock;
  icalcomponent* calendar = nullptr;  // the calendar read, for its VTIMEZONEs
  std::vector<std::string>* warnings = nullptr;
  UidPairing* store = nullptr;
  std::string_view input;             // the iCalendar text read, for the lines warnings name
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

// The first line of an iCalendar text on which a property of that name starts and that holds
// the fragment, 0 when none does. Lines are counted as written, folds not joined.
int LineOf(std::string_view text, std::string_view name, std::string_view fragment = {});
// The first line that holds the fragment (that is the fragment, when whole), with the name of
// the property written there (empty for a line without one); 0 and name unchanged when none.
int LineHolding(std::string_view text, std::string_view fragment, bool whole, std::string& name);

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

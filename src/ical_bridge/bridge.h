#pragma once

// What both directions of the iCalendar bridge are given and report: the server's zone, the
// address book as two lookups, and the store of foreign UIDs. A refusal is reported as the
// module's Failure, its line that of the input at fault.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvt::ical {

// The address book as the bridge sees it. Names and addresses are in the native code page.
struct Directory {
  // The "InternetAddress" of the entry of a name; none when the name has none.
  std::function<std::optional<std::string>(std::string_view name)> addressOf;
  // The name of the entry whose "InternetAddress" is the address (letter case aside); none
  // when no entry has it.
  std::function<std::optional<std::string>(std::string_view address)> nameOf;
  // Another item of the entry of a name ("KalveroCalendarServer", ...); none when the name has
  // no entry or the entry has no such item.
  std::function<std::optional<std::string>(std::string_view name, std::string_view item)> itemOf;
};

// The current time in seconds since 1970 (UTC). Empty: the system's clock; a tool fixes it for
// outputs that must be the same on every run (DTSTAMP, the creation time of a unique id).
using Clock = std::function<std::int64_t()>;
std::int64_t Now(const Clock& clock);

// libical's process-wide state set up once, before conversions run on several threads: its
// built-in zones, which libical 3.0 otherwise loads on first use without a lock. Cheap after the
// first call; a process that converts on one thread need not call it.
void InitialiseOnce();

struct BridgeSettings {
  std::string timeZone;  // the server's zone, an IANA name; KVT times are local to it
  Directory directory;
  Clock clock;
  // to-ics for recipients outside the organisation: a person's X-KVT-SERVER, X-KVT-PATH and
  // X-KVT-AGENT (internal servers and paths) are left out where the address book gives the same
  // text back for the person's name; X-KVT-FROM-BOOK says which, and from-ics takes them from the
  // book again. Off: every text is written, as the round trip needs without an address book.
  bool forOutsideRecipients = false;
  // from-ics of mail: the address (without mailto:) whose ATTENDEE answers a REPLY or COUNTER,
  // the message's authenticated sender; a text without that ATTENDEE is refused. Empty: the
  // first ATTENDEE that is not the organizer answers.
  std::string answeringAddress;
  // from-ics of a file: a bare VEVENT without VCALENDAR (as some clients write files) is read as
  // a meeting without METHOD. Off (mail): it is refused, for in mail it is no scheduling message.
  bool readsBareEvent = false;
};

// Pairs a foreign UID with the KVT unique id made for it (the unique id's KVT text form).
// Every operation reports a store that cannot be read or written as a failure.
class UidPairing {
 public:
  virtual ~UidPairing() = default;
  // The UID paired with a unique id; none when there is no pair. False on a store failure.
  virtual bool UidFor(std::string_view uniqueId, std::optional<std::string>& uid,
                      std::string& error) = 0;
  // The unique id paired with a UID; none when there is no pair.
  virtual bool UniqueIdFor(std::string_view uid, std::optional<std::string>& uniqueId,
                           std::string& error) = 0;
  // Records a new pair; false (with error) when it cannot be stored or either side is taken.
  virtual bool Record(std::string_view uid, std::string_view uniqueId, std::string& error) = 0;
  // Whether Record can succeed: false for a store opened for lookups only, which the bridge then
  // does not ask to remember anything beyond what it must pair.
  virtual bool RecordsPairs() const { return true; }
  // Why a call failed because the store itself could not be used (corrupt, locked past the
  // wait, unreadable), as opposed to a side being taken; none when no call did.
  virtual std::optional<std::string> StoreFailure() const { return std::nullopt; }
};

}  // namespace kvt::ical

#pragma once

// What the benchmarks convert: invitations of any number of attendees, as KVT text and as
// meeting notices, address books of any size, and the bundled examples.

#include <string>

#include <nlohmann/json.hpp>

#include "kvt_format/decomposed_message.h"
#include "platform/velto_api.h"

namespace bench {

// An invitation as a Kalvero client sends it, with the given number of attendees.
kvt::MessagePtr Invitation(int attendees);
std::string InvitationText(int attendees);
// An invitation to a meeting on the given number of listed dates.
std::string ListedDatesText(int dates);

// A file read whole: an absolute path, or one under the project ("examples/address-book.json").
std::string SourceFile(const std::string& path);

// A notice from a Velto chair to the given number of attendees, every one a recipient.
nlohmann::json NoticeJson(int attendees);
// The bundled repeating notice, on the given number of listed dates.
nlohmann::json RepeatDatesNoticeJson(int dates);
// An address book naming every attendee of NoticeJson(attendees), one in eight a Kalvero user
// (so that the recipient list stays within the 64 KB a name list holds), after the bundled book.
void UseAddressBook(int attendees);
// The bundled book with filler entries up to the given number of entries.
void UseAddressBookOfSize(int entries);
// ADDRESS BOOK JSON of the given number of entries.
std::string AddressBookText(int entries);

// A fresh platform set for the conversions: the server's zone, mail handed on and dropped.
void ResetForConversions();
// A note made from NOTE JSON in a new database.
platform::NoteHandle NoteOf(const nlohmann::json& json);

// The incoming mail that carries text: a database holding it and a note whose "$FILE" names it.
struct IncomingMail {
  platform::DbHandle database = 0;
  platform::NoteHandle note = 0;
  platform::MemHandle attachment = 0;
};
IncomingMail MailCarrying(const std::string& text);
// One KVT text to a notice, as the host calls it: a fresh mail note each time, closed after.
uint32_t KvtToNotice(const std::string& text);
// One notice to KVT; the host frees the recipient list it gets back.
uint32_t NoticeToKvt(platform::NoteHandle notice);

}  // namespace bench

/*
 * Builds the benchmarks' inputs and wraps the module's two entry points the way the host drives
 * them. Invitation builds a KVT invitation field by field through the decomposed-message API, and
 * InvitationText composes it into text; ListedDatesText writes its KVT text directly. The notices
 * start from the bundled example JSON, with their attendee or date lists replaced. Attendee i has
 * the same five-digit number in Invitation, NoticeJson and UseAddressBook. The platform holds the
 * address book, the mail delivery and the server log, so ResetForConversions and the
 * UseAddressBook calls set shared state that later conversions read.
 */
#include "bench_inputs.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "kvt_format/kvt_writer.h"
#include "module/entry_points.h"
#include "platform/address_book.h"
#include "platform/item_values.h"
#include "platform/json/address_book_json.h"
#include "platform/json/note_json.h"

namespace bench {
namespace {

// A KVT attendee with a five-digit number: 7 gives Attendee 00007/Sales/Acme and
// /users/attendee00007. personKind cycles through 0, 1 and 2 with the number, so 4 gets 1.
kvt::PersonValue Attendee(int number) {
  char name[64];
  std::snprintf(name, sizeof name, "Attendee %05d/Sales/Acme", number);
  kvt::PersonValue person;
  person.name = name;
  person.personKind = number % 3;
  person.entryType = 2;
  person.calendarServer = "calsrv1";
  std::snprintf(name, sizeof name, "/users/attendee%05d", number);
  person.calendarPath = name;
  person.agentName = "kal-agent/Calendar/Acme";
  return person;
}

// The same number as Attendee, in the CN=/OU=/O= form that the notices and the address book use.
std::string AttendeeName(int number) {
  char name[64];
  std::snprintf(name, sizeof name, "CN=Attendee %05d/OU=Sales/O=Acme", number);
  return name;
}

}  // namespace

// The benchmarks' messages are built from values known to be good: a failed add is a broken
// benchmark, not a result.
static void Require(bool done) {
  if (!done) std::abort();
}

// The caller owns the returned message and releases it with ReleaseDecomposedMessage, as
// InvitationText does.
kvt::MessagePtr Invitation(int attendees) {
  kvt::MessagePtr message = kvt::NewDecomposedMessage(0);
  Require(
      kvt::AddMessageField(*message, kvt::KVT_MSGCREATORAPP, kvt::CreatorApp{"WinKal 1.10", 4}));
  kvt::PersonValue sender;
  sender.name = "Karl Lind";
  Require(kvt::AddMessageField(*message, kvt::KVT_SENDER, sender));
  Require(
      kvt::AddMessageField(*message, kvt::KVT_RECIPIENT, kvt::ValueText("Anna Berg/Sales/Acme")));

  kvt::ItemRef item = kvt::NewDecomposedItem(1);
  const kvt::DateTimeParts start{2026, 12, 15, 10, 0, 0, 0};
  Require(kvt::AddItemField(*item, kvt::KVT_SUBJECT, kvt::ValueText("Quarterly planning")));
  Require(kvt::AddItemField(
      *item, kvt::KVT_BODY,
      kvt::ValueText("Budget, hiring and the Q1 roadmap.\r\nCoffee provided; bring "
                     "last quarter's figures and your team's plans for the spring.")));
  Require(kvt::AddItemField(*item, kvt::KVT_EVENTDATETIME, start));
  Require(kvt::AddItemField(*item, kvt::KVT_EVENTDURATION, uint16_t{90}));
  Require(kvt::AddItemField(*item, kvt::KVT_EVENTUNIQUEID,
                            kvt::EventUniqueId{"Karl Lind", {2026, 12, 1, 9, 30, 15, 0}, start}));
  // One KVT_EVENTATTENDEE field per attendee, all on the single item.
  for (int i = 0; i < attendees; ++i)
    Require(kvt::AddItemField(*item, kvt::KVT_EVENTATTENDEE, Attendee(i)));
  Require(kvt::AddItemField(*item, kvt::KVT_MSGSTAGE, uint16_t{0}));
  Require(kvt::AddItemToMessage(*message, item));
  // The item's own reference is dropped once the item has been added to the message.
  kvt::ReleaseItem(item);
  return message;
}

std::string InvitationText(int attendees) {
  kvt::MessagePtr message = Invitation(attendees);
  // The text is copied out before the message is released.
  std::string text = *kvt::KvtComposeKvt(*message);
  kvt::ReleaseDecomposedMessage(message);
  return text;
}

std::string ListedDatesText(int dates) {
  // Start and end of each date, "DDMMYYYY99HHMM", on consecutive days from 2027-01-12.
  std::string value;
  // Dates step one day at a time from 12 January 2027, rolling over months and years. After 31
  // January comes 1 February, and February gets a 29th only in leap years.
  int year = 2027, month = 1, day = 12;
  static constexpr int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int i = 0; i < dates; ++i) {
    char pair[96];
    // Each pair is 14 characters, a bar, then 14 more, with a leading bar on every pair after the
    // first. So 200 dates make 29 + 199 × 30 = 5,999 characters.
    std::snprintf(pair, sizeof pair, "%s%02d%02d%04d991300|%02d%02d%04d991500", i ? "|" : "", day,
                  month, year, day, month, year);
    value += pair;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (++day > kDaysIn[month - 1] + (month == 2 && leap ? 1 : 0)) {
      day = 1;
      if (++month > 12) month = 1, ++year;
    }
  }
  std::string text =
      "0::0|1|400158896\r\n50::1252\r\n42::WinKal 1.10|4\r\n3:21:Karl Lind|0|0|0||||||\r\n2::0\r\n"
      "20::\r\n22::1\r\n25:17:Board preparation\r\n27::12012027991300\r\n29::120\r\n35::0\r\n";
  // Cuts the value into lines of at most 74 characters, each prefixed with its length. The first
  // line uses field 33 and the rest field 7. The 5,999 characters above become 81 full lines and
  // one of 5, and a cut may fall inside a date.
  for (std::size_t at = 0; at < value.size(); at += 74) {
    const std::string chunk = value.substr(at, 74);
    text += (at == 0 ? "33:" : "7:") + std::to_string(chunk.size()) + ":" + chunk + "\r\n";
  }
  return text +
         "23:46:Karl Lind|2112202699|0845000000|12012027991300\r\n"
         "31:30:Bo Ek/Finance/Acme|2|0|2||||||\r\n40::0\r\n21::\r\n1::\r\n";
}

std::string SourceFile(const std::string& path) {
  // A path starting with / is used as given; any other path is taken under KVT_SOURCE_DIR. Binary
  // mode keeps the CRLF line ends. A missing file throws, naming the path as it was passed.
  const std::string full = path.starts_with("/") ? path : std::string(KVT_SOURCE_DIR) + "/" + path;
  std::ifstream file(full, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

nlohmann::json NoticeJson(int attendees) {
  nlohmann::json notice = nlohmann::json::parse(SourceFile("examples/notices/invitation.json"));
  nlohmann::json names = nlohmann::json::array();
  for (int i = 0; i < attendees; ++i) names.push_back(AttendeeName(i));
  for (auto& item : notice["items"]) {
    // Both lists get the same names, which makes every attendee a recipient. Items with other
    // names are left as they are, and a notice with neither item comes back unchanged.
    if (item["name"] == "RequiredAttendees" || item["name"] == "Recipients") item["value"] = names;
  }
  return notice;
}

nlohmann::json RepeatDatesNoticeJson(int dates) {
  nlohmann::json notice = nlohmann::json::parse(SourceFile("examples/notices/repeating.json"));
  nlohmann::json times = nlohmann::json::array();
  for (int i = 0; i < dates; ++i) {
    platform::PlatformTimeRecord record;
    record.zone = "Europe/Berlin";
    record.year = 2027;
    record.month = 1;
    record.day = 7;
    record.hour = 9;
    // The record never changes, so every pass gives the same base: 09:00 on 7 January 2027, Berlin
    // time.
    if (platform::JoinTimestamp(record) != platform::kOk) throw std::runtime_error("bad date");
    platform::Timestamp time = record.timestamp;
    time.high += static_cast<uint32_t>(i);  // one day later each: the Julian day is the high word
    // Date i is the base plus i days: i = 3 gives 10 January 2027.
    times.push_back(platform::json::TimestampToJson(time));
  }
  for (auto& item : notice["items"]) {
    // Only the times of RepeatDates are replaced; any other field of its value stays.
    if (item["name"] == "RepeatDates") item["value"]["times"] = times;
  }
  return notice;
}

namespace {

std::vector<platform::AddressBookEntry> BundledBook() {
  // Parsed from the bundled file on every call, so each caller gets its own copy to extend.
  return platform::json::AddressBookFromJsonText(SourceFile("examples/address-book.json"));
}

}  // namespace

void UseAddressBook(int attendees) {
  auto book = BundledBook();
  for (int i = 0; i < attendees; ++i) {
    platform::AddressBookEntry entry;
    entry.names = {AttendeeName(i)};
    // Attendees 0, 8, 16 and so on get Kalvero items. So 10 attendees give 2 Kalvero users, and
    // 10,000 give 1,250.
    if (i % 8 == 0) {
      entry.items = {{"KalveroAgentName", "kal-agent/Calendar/Acme"},
                     {"KalveroCalendarServer", "calsrv1"},
                     {"KalveroCalendarPath", "/users/attendee" + std::to_string(i)},
                     {"KalveroEntryType", "2"}};
    }
    book.push_back(std::move(entry));
  }
  // Replaces the platform's book as a whole, so a second call drops the first call's entries.
  platform::SetAddressBook(std::move(book));
}

void UseAddressBookOfSize(int entries) {
  auto book = BundledBook();
  // Fillers are numbered from the bundled book's size, so the total is the larger of entries and
  // that size. An argument of 0 leaves the bundled book alone.
  for (int i = static_cast<int>(book.size()); i < entries; ++i) {
    platform::AddressBookEntry entry;
    entry.names = {"Filler " + std::to_string(i) + "/Staff/Acme", "filler" + std::to_string(i)};
    entry.items = {{"KalveroAgentName", "kal-agent/Calendar/Acme"},
                   {"KalveroCalendarPath", "/users/filler" + std::to_string(i)}};
    book.push_back(std::move(entry));
  }
  platform::SetAddressBook(std::move(book));
}

std::string AddressBookText(int entries) {
  std::string text = "{\"$Users\": [\n";
  // A comma goes before every entry but the first. Zero entries give an empty $Users array.
  for (int i = 0; i < entries; ++i) {
    const std::string n = std::to_string(i);
    text += std::string(i ? ",\n" : "") + "  {\"names\": [\"Person " + n + "/Staff/Acme\", \"p" +
            n +
            "\"], \"KalveroAgentName\": \"kal-agent/Calendar/Acme\", \"KalveroCalendarServer\": "
            "\"calsrv1\", \"KalveroCalendarPath\": \"/users/p" +
            n + "\", \"KalveroEntryType\": \"2\"}";
  }
  return text + "\n]}\n";
}

void ResetForConversions() {
  platform::ResetPlatform();
  platform::SetServerTimeZone("Europe/Berlin");
  // A delivery that takes each note and does nothing with it, so sent mail is dropped. With no
  // delivery, mail is held in mail.box instead.
  platform::SetMailDelivery([](platform::NoteHandle) {});
}

IncomingMail MailCarrying(const std::string& text) {
  IncomingMail mail;
  uint32_t objectId = 0;
  // Stores the text as an object in a new database. The $FILE item names it by objectId, size and
  // the name kalbook.kvt, and the item's value handle, found again, becomes the attachment. The
  // database stays open for the caller to close.
  platform::CreateDatabase(mail.database);
  platform::StoreObject(mail.database, platform::AsBytes(text), objectId);
  platform::CreateNote(mail.database, mail.note);
  const auto file =
      platform::EncodeFile({objectId, static_cast<uint32_t>(text.size()), "kalbook.kvt"});
  platform::AppendItem(mail.note, 0, "$FILE", platform::kTypeFile, *file);
  platform::ItemInfo info;
  platform::FindItem(mail.note, "$FILE", info);
  mail.attachment = info.value;
  return mail;
}

uint32_t KvtToNotice(const std::string& text) {
  const IncomingMail mail = MailCarrying(text);
  const uint32_t result =
      Kal21KvtToMeetingNotice(0, 0, mail.attachment, 0, mail.note, mail.database, 1);
  // Closing the mail's database and clearing the server log after every call keeps neither from
  // growing across repeated calls.
  platform::CloseDatabase(mail.database);
  platform::ClearServerLog();
  return result;
}

uint32_t NoticeToKvt(platform::NoteHandle notice) {
  uint32_t recipients = 0;
  const uint32_t result = Kal21MeetingNoticeToKvt(notice, &recipients, 1);
  // A non-zero recipient list is freed here, as the host would free it.
  if (recipients != 0) platform::FreeMemory(recipients);
  platform::ClearServerLog();
  return result;
}

platform::NoteHandle NoteOf(const nlohmann::json& json) {
  platform::DbHandle database = 0;
  // Each note gets its own new database, which stays open so the note stays usable.
  if (platform::CreateDatabase(database) != platform::kOk) throw std::runtime_error("no database");
  return platform::json::NoteFromJson(json, database);
}

}  // namespace bench

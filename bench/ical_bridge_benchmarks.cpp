// from-ics of a request whose attendees carry no CN, so that each name comes from the address
// book by mail address: 2,000 attendees against books of 1,000 and 100,000 entries. from-ics of
// repeat rules that cost libical the most steps the bridge allows: the time to list or refuse.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ical_bridge/address_book_directory.h"
#include "ical_bridge/ical_to_kvt.h"
#include "ical_bridge/memory_uid_pairing.h"
#include "platform/address_book.h"
#include "platform/support_library.h"
#include "platform/velto_api.h"

namespace {

std::string Address(int i) {
  return "person" + std::to_string(i) + "@acme.example";
}

// A book whose last entries hold the attendees' addresses: the furthest a scan would go.
void UseBookWithAttendeesLast(int entries, int attendees) {
  std::vector<platform::AddressBookEntry> book;
  book.reserve(static_cast<std::size_t>(entries));
  for (int i = 0; i < entries; ++i) {
    const int person = i - (entries - attendees);
    platform::AddressBookEntry entry;
    entry.names = {"Person " + std::to_string(i) + "/Staff/Acme"};
    entry.items = {{"InternetAddress", person >= 0
                                           ? Address(person)
                                           : "filler" + std::to_string(i) + "@other.example"}};
    book.push_back(std::move(entry));
  }
  platform::SetAddressBook(std::move(book));
}

std::string RequestWithoutNames(int attendees) {
  std::string text =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\n"
      "UID:bench-1@client.example\r\nDTSTAMP:20261201T080000Z\r\n"
      "DTSTART:20261215T090000Z\r\nDTEND:20261215T100000Z\r\nSUMMARY:Town hall\r\n"
      "ORGANIZER:mailto:" +
      Address(0) + "\r\n";
  for (int i = 0; i < attendees; ++i) text += "ATTENDEE:mailto:" + Address(i) + "\r\n";
  return text + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

void BM_IcsToKvtAttendeesByAddress(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  constexpr int kAttendees = 2000;
  platform::ResetPlatform();
  platform::SetServerTimeZone("Europe/Berlin");
  UseBookWithAttendeesLast(entries, kAttendees);
  const std::string text = RequestWithoutNames(kAttendees);
  kvt::ical::BridgeSettings settings;
  settings.timeZone = "Europe/Berlin";
  for (auto _ : state) {
    // A fresh directory each time, as each run of the tool makes one: its index is built anew.
    settings.directory = kvt::ical::AddressBookDirectory();
    kvt::ical::MemoryUidPairing store;
    auto outcome = kvt::ical::IcsToKvt(text, settings, store);
    if (!outcome.message) {
      state.SkipWithError(outcome.failure.reason.c_str());
      break;
    }
    kvt::ReleaseDecomposedMessage(outcome.message);
  }
  state.SetItemsProcessed(state.iterations() * kAttendees);
}

struct CostlyRule {
  const char* label;
  const char* lines;  // the event's DTSTART and rule
};
constexpr CostlyRule kCostlyRules[] = {
    {"minutely rule that never matches: refused at the step bound",
     "DTSTART:20270105T080000Z\r\nRRULE:FREQ=MINUTELY;BYMONTH=2;BYMONTHDAY=30\r\n"},
    {"sparse secondly rule: refused at the step bound",
     "DTSTART:20270105T080000Z\r\n"
     "RRULE:FREQ=SECONDLY;BYMONTH=1;BYMONTHDAY=1;BYHOUR=0;BYMINUTE=0;BYSECOND=0\r\n"},
    {"endless hourly rule once a week: 1000 occurrences listed",
     "DTSTART:20270104T090000Z\r\nRRULE:FREQ=HOURLY;BYDAY=MO;BYHOUR=9\r\n"},
    {"zone observance every minute: refused before libical",
     "DTSTART;TZID=Hostile:20270105T080000\r\n"},
};

void BM_IcsToKvtCostlyRule(benchmark::State& state) {
  const CostlyRule& rule = kCostlyRules[state.range(0)];
  platform::ResetPlatform();
  platform::SetServerTimeZone("Europe/Berlin");
  const std::string text =
      std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\nMETHOD:REQUEST\r\n"
                  "BEGIN:VTIMEZONE\r\nTZID:Hostile\r\nBEGIN:STANDARD\r\n"
                  "DTSTART:19700101T000000\r\nRRULE:FREQ=MINUTELY\r\nTZOFFSETFROM:+0100\r\n"
                  "TZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
                  "BEGIN:VEVENT\r\nUID:bench-2@client.example\r\nDTSTAMP:20261201T080000Z\r\n") +
      rule.lines + "END:VEVENT\r\nEND:VCALENDAR\r\n";
  // The zone's observance is refused wherever it stands: only the last row uses it.
  const std::string withoutZone =
      state.range(0) == 3 ? text
                          : text.substr(0, text.find("BEGIN:VTIMEZONE")) +
                                text.substr(text.find("BEGIN:VEVENT"));
  kvt::ical::BridgeSettings settings;
  settings.timeZone = "Europe/Berlin";
  for (auto _ : state) {
    kvt::ical::MemoryUidPairing store;
    auto outcome = kvt::ical::IcsToKvt(withoutZone, settings, store);
    if (outcome.message) kvt::ReleaseDecomposedMessage(outcome.message);
  }
  state.SetLabel(rule.label);
}

}  // namespace

BENCHMARK(BM_IcsToKvtCostlyRule)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_IcsToKvtAttendeesByAddress)
    ->ArgName("entries")
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

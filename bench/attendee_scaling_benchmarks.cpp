// How the bridge's commands and the gateway's decision grow with the attendees of one meeting:
// to-ics and from-ics of an invitation, and Route of it as KVT mail (to iMIP, for a recipient
// outside) and as a client's iMIP REQUEST (to KVT), at 100, 1,000 and 10,000 attendees.
// Linear work shows as O(N) in the complexity line. A calendar of 10,000 attendees is past the
// bounds (10,000 properties in one VEVENT): the calendar side takes 9,980 there.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "bench_inputs.h"
#include "conversion_context/conversion_context.h"
#include "gateway/route.h"
#include "json_directory/json_directory.h"
#include "ical_bridge/ical_bounds.h"
#include "ical_bridge/ical_to_kvt.h"
#include "ical_bridge/kvt_to_ical.h"
#include "ical_bridge/memory_uid_pairing.h"
#include "platform/velto_api.h"

namespace {

// The most attendees a calendar of one VEVENT may carry within the bounds.
int CalendarAttendees(int attendees) {
  // Caps the count so one VEVENT stays within kMaxProperties. The 20 held back leave room for the
  // calendar's other properties; ForeignRequest writes nine of them (VERSION, PRODID, METHOD, UID,
  // DTSTAMP, DTSTART, DTEND, SUMMARY, ORGANIZER). At 100 and 1,000 the count passes through
  // unchanged, and only the 10,000 case is cut.
  return std::min(attendees, static_cast<int>(kvt::ical::kMaxProperties) - 20);
}

// Only the zone is set; every other setting keeps its default.
kvt::ical::BridgeSettings Settings() {
  kvt::ical::BridgeSettings settings;
  settings.timeZone = "Europe/Berlin";
  return settings;
}

std::string ForeignRequest(int attendees) {
  std::string text =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\n"
      "UID:scaling@client.example\r\nDTSTAMP:20261201T080000Z\r\n"
      "DTSTART:20270105T080000Z\r\nDTEND:20270105T090000Z\r\nSUMMARY:All hands\r\n"
      "ORGANIZER;CN=Lena Hofmann:mailto:lena.hofmann@acme.example\r\n";
  for (int i = 0; i < attendees; ++i) {
    const std::string n = std::to_string(i);
    text += "ATTENDEE;CN=Guest " + n + ";PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:guest" + n +
            "@partner.example\r\n";
  }
  return text + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Standard padded base64, broken into CRLF-ended lines of 76 characters. Each group of three bytes
// becomes four characters, so a full line carries 57 input bytes.
std::string Base64Lines(const std::string& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t column = 0;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    unsigned chunk = static_cast<unsigned char>(bytes[at]) << 16;
    if (at + 1 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    if (at + 2 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[at + 2]);
    // left counts the bytes from at onward. A final group of one byte gets two '=' and a group of
    // two bytes gets one. For example, 4 bytes encode as 4 characters, then 2 more characters and
    // '=='.
    const std::size_t left = bytes.size() - at;
    out += kAlphabet[(chunk >> 18) & 63];
    out += kAlphabet[(chunk >> 12) & 63];
    out += left > 1 ? kAlphabet[(chunk >> 6) & 63] : '=';
    out += left > 2 ? kAlphabet[chunk & 63] : '=';
    // Counts characters on the current line, which ends after 19 groups.
    if ((column += 4) == 76) {
      out += "\r\n";
      column = 0;
    }
  }
  // The last, possibly short, line gets its CRLF here. An empty input gives just CRLF.
  return out + "\r\n";
}

// Builds a multipart/mixed mail with boundary b: a plain-text part, then one base64 attachment
// with the given type and file name. The To header is fixed; RouteMail supplies the recipient
// separately in the envelope.
std::string Mail(const std::string& from, const std::string& type, const std::string& name,
                 const std::string& content) {
  return "From: " + from + "\r\nTo: Anna Berg <anna.berg@acme.example>\r\nSubject: All hands\r\n"
         "Date: Tue, 01 Dec 2026 09:30:15 +0100\r\nMessage-ID: <scaling@acme.example>\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n\r\nSee the attachment.\r\n\r\n"
         "--b\r\nContent-Type: " + type + "\r\nContent-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n" +
         Base64Lines(content) + "\r\n--b--\r\n";
}

// Resets the platform and applies gateway settings that load the example address book. RouteMail
// reads that book, so this must run first. A failure aborts, because without the book no run
// measures anything.
void UseExampleBook() {
  kvt::gateway::GatewaySettings settings;
  settings.addressBookPath = KVT_SOURCE_DIR "/examples/address-book.json";
  settings.timeZone = "Europe/Berlin";
  std::string error;
  platform::ResetPlatform();
  if (!kvt::gateway::ApplyPlatformSettings(settings, error)) std::abort();
}

void BM_ToIcsAttendees(benchmark::State& state) {
  bench::ResetForConversions();
  // The message is built once, outside the timing.
  const auto message = bench::Invitation(static_cast<int>(state.range(0)));
  const auto settings = Settings();
  for (auto _ : state) {
    // A new, empty pairing store each iteration, so no iteration sees UIDs stored by an earlier
    // one.
    kvt::ical::MemoryUidPairing store;
    auto outcome = kvt::ical::KvtToIcs(*message, settings, store);
    benchmark::DoNotOptimize(outcome);
  }
  // The KVT side has no property bound, so N is the full argument.
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ToIcsAttendees)->RangeMultiplier(10)->Range(100, 10000)->Complexity()
    ->Unit(benchmark::kMillisecond);

void BM_FromIcsAttendees(benchmark::State& state) {
  bench::ResetForConversions();
  // The calendar is cut to the bound, and N below is the cut count, so the 10,000 point of the fit
  // uses the attendees actually converted.
  const int attendees = CalendarAttendees(static_cast<int>(state.range(0)));
  const std::string text = ForeignRequest(attendees);
  const auto settings = Settings();
  for (auto _ : state) {
    kvt::ical::MemoryUidPairing store;
    auto outcome = kvt::ical::IcsToKvt(text, settings, store);
    // A conversion without a message marks the run failed, with the bridge's reason.
    if (!outcome.message) state.SkipWithError(outcome.failure.reason.c_str());
    benchmark::DoNotOptimize(outcome);
  }
  state.SetComplexityN(attendees);
}
BENCHMARK(BM_FromIcsAttendees)->RangeMultiplier(10)->Range(100, 10000)->Complexity()
    ->Unit(benchmark::kMillisecond);

// Route of one mail to one recipient, the book the example one.
void RouteMail(benchmark::State& state, const std::string& mail, const char* recipient,
               int attendees) {
  kvt::gateway::GatewaySettings settings;
  settings.trust.trustUnauthenticated = true;
  kvt::gateway::Envelope envelope;
  envelope.recipients = {recipient};
  // The directory is built once, outside the timing, from the platform's current address book.
  // Every Route call shares it.
  kvt::ConversionContext context;
  context.directory = std::make_shared<const kvt::JsonDirectory>(platform::AddressBook());
  for (auto _ : state) {
    auto outcome = kvt::gateway::Route(mail, envelope, settings, context);
    benchmark::DoNotOptimize(outcome);
  }
  state.SetComplexityN(attendees);
}

void BM_RouteKvtToImipAttendees(benchmark::State& state) {
  UseExampleBook();
  // Passed uncapped, because the input here is KVT text, not a calendar.
  const int attendees = static_cast<int>(state.range(0));
  RouteMail(state,
            Mail("Karl Lind <karl.lind@acme.example>", "application/octet-stream", "kalbook.kvt",
                 bench::InvitationText(attendees)),
            "bo.ek@partner.example", attendees);
}
BENCHMARK(BM_RouteKvtToImipAttendees)->RangeMultiplier(10)->Range(100, 10000)->Complexity()
    ->Unit(benchmark::kMillisecond);

void BM_RouteImipToKvtAttendees(benchmark::State& state) {
  UseExampleBook();
  // Capped, because the input here is the calendar itself.
  const int attendees = CalendarAttendees(static_cast<int>(state.range(0)));
  RouteMail(state,
            Mail("Lena Hofmann <lena.hofmann@acme.example>",
                 "text/calendar; method=\"REQUEST\"; charset=\"UTF-8\"", "invite.ics",
                 ForeignRequest(attendees)),
            "anna.berg@acme.example", attendees);
}
BENCHMARK(BM_RouteImipToKvtAttendees)->RangeMultiplier(10)->Range(100, 10000)->Complexity()
    ->Unit(benchmark::kMillisecond);

}  // namespace

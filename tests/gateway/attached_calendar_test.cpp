// The forms in which clients send a scheduling calendar: inline or attached as a file, as
// text/calendar or application/ics, with a method parameter in any letter case or none, and inline
// with a copy attached as invite.ics; each through Route, the KVT text made read back. Then the
// shared samples of real clients' mail.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gateway/gateway_fixture.h"
#include "kvt_format/keyword_table.h"
#include "kvt_format/kvt_reader.h"
#include "support/row_name.h"
#include "support/temporary_directory.h"

namespace kvt::gateway::testing {
namespace {

// Anna is the only recipient in every routed mail; a converted delivery goes to kal-agent instead.
// Bo Ek is the answering attendee, whose From the trust rule accepts.
constexpr const char* kAnna = "anna.berg@acme.example";
constexpr const char* kAgent = "kal-agent@acme.example";
constexpr const char* kBoFrom = "Bo Ek <bo.ek@partner.example>";

// A UID in KVT form: with it the chair comes out as Anna Berg/Sales/Acme whether or not the REPLY
// names an ORGANIZER. kOutlookUid is a foreign UID, and its log row expects only its first 32
// characters.
constexpr const char* kKvtUid = "kvt-20261210T110530-20261217T103000-Anna%20Berg/Sales/Acme";
constexpr const char* kOutlookUid =
    "040000008200E00074C5B7101A82E00800000000D0C7E4A1B2C3D401000000000000000010000000";

// Bo Ek's answer: METHOD and the lines that differ given.
std::string Reply(const std::string& method, const std::string& uid, bool withOrganizer,
                  const std::string& summary = "Customer workshop preparation") {
  // There is always one VEVENT with Bo Ek as the ACCEPTED attendee and DTSTART 09:30Z. METHOD and
  // the summary go in as given, and ORGANIZER is left out when withOrganizer is false. Every line
  // ends in CR LF, so the boundary Mail appends after it starts a fresh line.
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Partner//Calendar 2.1//EN\r\n"
         "METHOD:" + method + "\r\nBEGIN:VEVENT\r\nUID:" + uid +
         "\r\nDTSTAMP:20261211T080000Z\r\nDTSTART:20261217T093000Z\r\n"
         "DTEND:20261217T103000Z\r\nSEQUENCE:0\r\nSUMMARY:" + summary + "\r\n" +
         (withOrganizer ? "ORGANIZER;CN=Anna Berg:mailto:anna.berg@acme.example\r\n" : "") +
         "ATTENDEE;CN=Bo Ek;PARTSTAT=ACCEPTED:mailto:bo.ek@partner.example\r\n"
         "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Bo Ek's invitation, its times in a zone that only a Windows name gives (no VTIMEZONE).
std::string WindowsZoneRequest(const std::string& zone) {
  // The zone name goes quoted into both DTSTART and DTEND, 10:00 to 11:00 local on 11 January
  // 2027. With no VTIMEZONE the gateway has only the name to map, and Bo Ek is the ORGANIZER
  // inviting Anna.
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Partner//Mail 16.0//EN\r\n"
         "METHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:windows-zone-1@partner.example\r\n"
         "DTSTAMP:20261211T080000Z\r\nDTSTART;TZID=\"" + zone + "\":20270111T100000\r\n"
         "DTEND;TZID=\"" + zone + "\":20270111T110000\r\nSEQUENCE:0\r\nSUMMARY:Planning\r\n"
         "ORGANIZER;CN=Bo Ek:mailto:bo.ek@partner.example\r\n"
         "ATTENDEE;CN=Anna Berg;PARTSTAT=NEEDS-ACTION:mailto:anna.berg@acme.example\r\n"
         "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// One MIME leaf: its headers without the blank line, which Mail adds, then its body.
struct Part {
  std::string headers;  // the part's header lines, each ended by CR LF
  std::string content;
};

Part Inline(const std::string& contentType, const std::string& calendar) {
  return {"Content-Type: " + contentType + "\r\n", calendar};
}

// Both the Content-Type name and the Content-Disposition filename carry fileName.
Part AttachedAs(const std::string& contentType, const std::string& fileName,
                const std::string& calendar) {
  return {"Content-Type: " + contentType + "; name=\"" + fileName +
              "\"\r\nContent-Disposition: attachment; filename=\"" + fileName + "\"\r\n",
          calendar};
}

std::string Mail(const std::string& from, const std::vector<Part>& parts) {
  // Every mail is multipart/mixed with boundary b1 and a text/plain part first, so a calendar is
  // never the first part. Each part follows its own boundary line, and the closing b1-- ends the
  // mail.
  std::string mail = "From: " + from +
                     "\r\nTo: Anna Berg <anna.berg@acme.example>\r\nSubject: Calendar\r\n"
                     "Date: Fri, 11 Dec 2026 09:00:00 +0100\r\nMessage-ID: <form@partner.example>"
                     "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n"
                     "\r\n--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee the calendar."
                     "\r\n";
  for (const Part& part : parts) mail += "--b1\r\n" + part.headers + "\r\n" + part.content;
  return mail + "--b1--\r\n";
}

// Copies the bytes by size, so a text with embedded NULs or no terminator comes out whole.
std::string Text(const ValueText& text) { return std::string(text.data(), text.size()); }

// The KVT text's meeting, as "SUMMARY; chair NAME; at YYYY-MM-DD HH:MM" (the server's clock).
std::string MeetingOf(const std::string& kvtText) {
  Failure failure;
  MessagePtr message = KvtDecomposeKvt(kvtText, &failure);
  if (!message) return "no KVT text: " + FailureText(failure);
  // Fields are read across every item, a later one overwriting an earlier. std::get throws if a
  // keyword carries another value type.
  std::string body, chair, start;
  for (const ItemRef& item : message->items) {
    for (const DecomposedField& field : item->fields) {
      if (field.keyword == KVT_BODY) {
        body = Text(std::get<ValueText>(field.value));
      } else if (field.keyword == KVT_EVENTUNIQUEID) {
        chair = Text(std::get<EventUniqueId>(field.value).chair);
      } else if (field.keyword == KVT_EVENTDATETIME) {
        const auto& at = std::get<DateTimeParts>(field.value);
        // 32 bytes hold the 16 characters of "YYYY-MM-DD HH:MM" with room to spare; snprintf cuts
        // anything longer.
        char text[32];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", unsigned{at.year},
                      unsigned{at.month}, unsigned{at.day}, unsigned{at.hour},
                      unsigned{at.minute});
        start = text;
      }
    }
  }
  // Reached only when decomposition succeeded, so the early return above has nothing to release.
  ReleaseDecomposedMessage(message);
  return body + "; chair " + chair + "; at " + start;
}

// The converted messages' KVT texts, one per converted delivery.
std::vector<std::string> ConvertedMeetings(const RouteOutcome& outcome) {
  std::vector<std::string> meetings;
  for (const Delivery& delivery : outcome.deliveries) {
    // Passed-on deliveries carry the original mail and no KVT part, so only converted ones are
    // read back; within each, only the part named c:kalbook.kvt counts.
    if (!delivery.converted) continue;
    for (const LeafPart& part : ReadBackMessage(delivery.message).parts) {
      if (part.fileName == "c:kalbook.kvt") meetings.push_back(MeetingOf(part.content));
    }
  }
  return meetings;
}

bool Logged(const RouteOutcome& outcome, const std::string& text) {
  // A substring match, so a row's text, such as the cut UID, need only be part of a log line.
  return std::any_of(outcome.log.begin(), outcome.log.end(),
                     [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// Reply's DTSTART 09:30Z read on the server's clock, an hour ahead of UTC in December, gives
// 10:30.
constexpr const char* kWorkshop =
    "Customer workshop preparation; chair Anna Berg/Sales/Acme; at 2026-12-17 10:30";

// One form of a calendar mail, and what Route should make of it.
struct Form {
  const char* name;
  std::vector<Part> parts;
  const char* from;
  const char* meeting;  // the one meeting converted; empty: nothing converted
  const char* logged;   // a text one log line holds
};

// Each row runs on a fresh fixture, so the trust change a row makes to settings_ does not carry
// over to the next.
class CalendarForms : public GatewayTest, public ::testing::WithParamInterface<Form> {};

TEST_P(CalendarForms, ConvertTheSchedulingCalendarOnce) {
  const Form& row = GetParam();
  // Trusting unauthenticated mail lets rows without Authentication-Results reach the form checks;
  // the other-sender rows are still refused by the ATTENDEE rule of the REPLY.
  settings_.trust.trustUnauthenticated = true;
  const std::string mail = Mail(row.from, row.parts);
  const RouteOutcome outcome = Route(mail, To({kAnna}), settings_, Context());
  // Each row has one recipient, so exactly one delivery is expected whether converted or not.
  ASSERT_EQ(outcome.deliveries.size(), 1u) << ::testing::PrintToString(outcome.log);
  const Delivery& delivery = outcome.deliveries[0];
  const bool converted = *row.meeting != '\0';
  EXPECT_EQ(delivery.converted, converted) << ::testing::PrintToString(outcome.log);
  if (converted) {
    // A converted delivery goes only to kAgent and holds exactly the row's one meeting. Exactly
    // one log line starts with "converted: ", which is how the two-copy rows show the calendar was
    // converted once.
    EXPECT_EQ(delivery.recipients, std::vector<std::string>{kAgent});
    EXPECT_EQ(ConvertedMeetings(outcome), std::vector<std::string>{row.meeting});
    EXPECT_EQ(std::count_if(outcome.log.begin(), outcome.log.end(),
                            [](const std::string& line) { return line.starts_with("converted: "); }),
              1);
  } else {
    // Whatever is not converted is passed on byte for byte.
    EXPECT_EQ(delivery.message, mail);
  }
  EXPECT_TRUE(Logged(outcome, row.logged)) << ::testing::PrintToString(outcome.log);
}

// Worked zone rows: 10:00 on 11 January in W. Europe Standard Time is 10:00 on the Berlin server.
// Eastern Standard Time is UTC-5, so 10:00 there is 15:00 UTC and 16:00 in Berlin. Tokyo is UTC+9,
// so 10:00 there is 01:00 UTC and 02:00 in Berlin. The PUBLISH rows, inline or attached, hold no
// scheduling part and are passed on.
INSTANTIATE_TEST_SUITE_P(
    Mail, CalendarForms,
    ::testing::Values(
        Form{"inline with method",
             {Inline("text/calendar; method=REPLY; charset=UTF-8", Reply("REPLY", kKvtUid, true))},
             kBoFrom,
             kWorkshop,
             "converted: iMIP REPLY"},
        Form{"inline without method",
             {Inline("text/calendar; charset=UTF-8", Reply("REPLY", kKvtUid, true))},
             kBoFrom,
             kWorkshop,
             "converted: iMIP REPLY"},
        Form{"lower case method",
             {Inline("text/calendar; method=reply", Reply("REPLY", kKvtUid, true))},
             kBoFrom,
             kWorkshop,
             "converted: iMIP REPLY"},
        Form{"lower case METHOD and method",
             {Inline("text/calendar; method=reply", Reply("reply", kKvtUid, true))},
             kBoFrom,
             kWorkshop,
             "converted: iMIP REPLY"},
        Form{"attached ics with method",
             {AttachedAs("text/calendar; method=REPLY", "reply.ics", Reply("REPLY", kKvtUid, true))},
             kBoFrom,
             kWorkshop,
             "converted: iMIP REPLY"},
        Form{"attached ics without method",
             {AttachedAs("text/calendar", "iCal-20261211-090000.ics",
                         Reply("REPLY", kKvtUid, true))},
             kBoFrom,
             kWorkshop,
             "converted: iMIP REPLY"},
        Form{"application ics attached",
             {AttachedAs("application/ics", "invite.ics", Reply("REPLY", kKvtUid, true))},
             kBoFrom,
             kWorkshop,
             "converted: iMIP REPLY"},
        Form{"application ics inline",
             {Inline("application/ics", Reply("REPLY", kKvtUid, true))},
             kBoFrom,
             kWorkshop,
             "converted: iMIP REPLY"},
        // As Google and Outlook send it; the attached copy differs here, so that the one
        // converted shows.
        Form{"inline and invite ics after it",
             {Inline("text/calendar; method=REPLY", Reply("REPLY", kKvtUid, true)),
              AttachedAs("application/ics", "invite.ics",
                         Reply("REPLY", kKvtUid, true, "The attached copy"))},
             kBoFrom,
             kWorkshop,
             "converted: iMIP REPLY"},
        Form{"invite ics before the inline one",
             {AttachedAs("application/ics", "invite.ics",
                         Reply("REPLY", kKvtUid, true, "The attached copy")),
              Inline("text/calendar; method=REPLY", Reply("REPLY", kKvtUid, true))},
             kBoFrom,
             kWorkshop,
             "converted: iMIP REPLY"},
        Form{"attached publish",
             {AttachedAs("text/calendar", "event.ics", Reply("PUBLISH", kKvtUid, true))},
             kBoFrom,
             "",
             "passed on: no scheduling part"},
        Form{"inline publish with method",
             {Inline("text/calendar; method=PUBLISH", Reply("PUBLISH", kKvtUid, true))},
             kBoFrom,
             "",
             "passed on: no scheduling part"},
        Form{"application ics publish",
             {AttachedAs("application/ics", "event.ics", Reply("PUBLISH", kKvtUid, true))},
             kBoFrom,
             "",
             "passed on: no scheduling part"},
        // The trust rule holds for every form: only the answering attendee speaks.
        Form{"attached ics from another sender",
             {AttachedAs("text/calendar", "reply.ics", Reply("REPLY", kKvtUid, true))},
             "Sam Lee <sam.lee@partner.example>",
             "",
             "the From sam.lee@partner.example is not the replying ATTENDEE of the REPLY"},
        Form{"application ics from another sender",
             {AttachedAs("application/ics", "invite.ics", Reply("REPLY", kKvtUid, true))},
             "Sam Lee <sam.lee@partner.example>",
             "",
             "the From sam.lee@partner.example is not the replying ATTENDEE of the REPLY"},
        Form{"reply without organizer of a kvt uid",
             {Inline("text/calendar; method=REPLY", Reply("REPLY", kKvtUid, false))},
             kBoFrom,
             kWorkshop,
             "converted: iMIP REPLY"},
        Form{"reply without organizer of an unknown uid",
             {Inline("text/calendar; method=REPLY", Reply("REPLY", kOutlookUid, false))},
             kBoFrom,
             "",
             "an answer without ORGANIZER for UID 040000008200E00074C5B7101A82E008"},
        // 10:00 in the zone the Windows name stands for, on the Berlin server.
        Form{"windows zone name of Berlin",
             {AttachedAs("text/calendar; method=REQUEST", "invite.ics",
                         WindowsZoneRequest("W. Europe Standard Time"))},
             kBoFrom,
             "Planning; chair Bo Ek <bo.ek@partner.example>; at 2027-01-11 10:00",
             "converted: iMIP REQUEST"},
        Form{"windows zone name of New York",
             {Inline("text/calendar; method=REQUEST", WindowsZoneRequest("Eastern Standard Time"))},
             kBoFrom,
             "Planning; chair Bo Ek <bo.ek@partner.example>; at 2027-01-11 16:00",
             "converted: iMIP REQUEST"},
        Form{"windows zone name of Tokyo",
             {Inline("text/calendar; method=REQUEST", WindowsZoneRequest("Tokyo Standard Time"))},
             kBoFrom,
             "Planning; chair Bo Ek <bo.ek@partner.example>; at 2027-01-11 02:00",
             "converted: iMIP REQUEST"},
        Form{"no windows zone name",
             {Inline("text/calendar; method=REQUEST", WindowsZoneRequest("Atlantis Standard Time"))},
             kBoFrom,
             "",
             "TZID Atlantis Standard Time names no time zone and has no VTIMEZONE"}),
    kvt::testing::RowName{});

// A message that is the calendar alone, as application/ics: kvtgate looks at it (the early test
// says so) and Route converts it.
TEST_F(GatewayTest, AMessageThatIsAnApplicationIcsCalendarConverts) {
  // The same two header values go into MayNeedConversion and into the mail's top-level headers, so
  // the early test and Route see one message with no multipart wrapper.
  settings_.trust.trustUnauthenticated = true;
  const std::string contentType = "application/ics; name=\"reply.ics\"";
  const std::string disposition = "attachment; filename=\"reply.ics\"";
  EXPECT_TRUE(MayNeedConversion(contentType, disposition));
  const std::string mail = std::string("From: ") + kBoFrom +
                           "\r\nTo: anna.berg@acme.example\r\nSubject: Accepted\r\n"
                           "MIME-Version: 1.0\r\nContent-Type: " + contentType +
                           "\r\nContent-Disposition: " + disposition + "\r\n\r\n" +
                           Reply("REPLY", kKvtUid, true);
  const RouteOutcome outcome = Route(mail, To({kAnna}), settings_, Context());
  // Routed to Anna with the calendar as its whole body, it yields the same workshop meeting as the
  // multipart forms.
  EXPECT_EQ(ConvertedMeetings(outcome), std::vector<std::string>{kWorkshop})
      << ::testing::PrintToString(outcome.log);
}

// A REPLY without ORGANIZER of a foreign UID that the store paired with its organiser when the
// invitation came.
TEST_F(GatewayTest, AReplyWithoutOrganizerTakesTheChairOfTheStoresPair) {
  platform::testing::ScopedTemporaryDirectory folder;
  // The store lives in a fresh temporary folder, so no pair from another test can supply the
  // chair. storePath must be set before the first Route so that the invitation's pair is written
  // there.
  settings_.storePath = folder.Path() + "/bridge.sqlite";
  settings_.trust.trustUnauthenticated = true;
  const std::string request = WindowsZoneRequest("W. Europe Standard Time");
  ASSERT_TRUE(Route(Mail(kBoFrom, {Inline("text/calendar; method=REQUEST", request)}), To({kAnna}),
                    settings_, Context())
                  .deliveries.at(0)
                  .converted);
  // Sam Lee, invited too, declines to all; his client leaves the ORGANIZER out.
  const std::string reply =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Partner//Mail 16.0//EN\r\nMETHOD:REPLY\r\n"
      "BEGIN:VEVENT\r\nUID:windows-zone-1@partner.example\r\nDTSTAMP:20261212T080000Z\r\n"
      "DTSTART;TZID=\"W. Europe Standard Time\":20270111T100000\r\n"
      "DTEND;TZID=\"W. Europe Standard Time\":20270111T110000\r\nSEQUENCE:0\r\n"
      "SUMMARY:Planning\r\nATTENDEE;CN=Sam Lee;PARTSTAT=DECLINED:mailto:sam.lee@partner.example"
      "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  // Sam Lee's reply names only himself as ATTENDEE and comes from his own address, so the trust
  // rule lets it through.
  const RouteOutcome outcome =
      Route(Mail("Sam Lee <sam.lee@partner.example>", {Inline("text/calendar; method=REPLY", reply)}),
            To({kAnna}), settings_, Context());
  ASSERT_EQ(outcome.deliveries.size(), 1u);
  EXPECT_TRUE(outcome.deliveries[0].converted) << ::testing::PrintToString(outcome.log);
  // The chair is Bo Ek, the organiser of the stored invitation, not Sam Lee who sent the reply,
  // and the time matches the invitation's 10:00.
  EXPECT_EQ(ConvertedMeetings(outcome),
            std::vector<std::string>{"Planning; chair Bo Ek <bo.ek@partner.example>; at 2027-01-11 10:00"});
}

// A missing sample fails here and yields empty text, so the row also fails its meeting check
// instead of stopping the run.
std::string ReadShared(const std::string& name) {
  const auto path = std::filesystem::path(KVT_SHARED_DIR) / "mail-samples" / name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One saved mail of a real client, read from the shared mail-samples folder, with the one meeting
// and the log text expected of it.
struct Sample {
  const char* name;
  const char* file;
  const char* meeting;  // the meeting converted for Anna Berg, added to its recipients
  const char* logged;
};

class RealClients : public GatewayTest, public ::testing::WithParamInterface<Sample> {};

TEST_P(RealClients, ConvertTheirSchedulingMail) {
  const Sample& row = GetParam();
  // Trust is relaxed for the samples as for the forms; each sample is routed to Anna alone and
  // must yield exactly one converted meeting.
  settings_.trust.trustUnauthenticated = true;
  const RouteOutcome outcome = Route(ReadShared(row.file), To({kAnna}), settings_, Context());
  EXPECT_EQ(ConvertedMeetings(outcome), std::vector<std::string>{row.meeting})
      << ::testing::PrintToString(outcome.log);
  EXPECT_TRUE(Logged(outcome, row.logged)) << ::testing::PrintToString(outcome.log);
}

// Each expected time is the sample's start on the server's clock, as the Pacific row works out.
// The Roundcube texts are bytes in the native code page, so their expected string is written with
// escapes rather than UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Samples, RealClients,
    ::testing::Values(
        // 10:00 in US/Pacific is 19:00 in Berlin.
        Sample{"apple reply attached without method", "ccs_ical3-reply-attached.eml",
               "New Event; chair User 01 "
               "<ical-living-on+d7cdf68d-8b73-4df1-ad3b-f08002fb285f@example.com>; at 2008-08-12 "
               "19:00",
               "converted: iMIP REPLY"},
        Sample{"proton request without method", "nextcloud_request-proton-no-method.eml",
               "Imip Testing; chair alice@example.org; at 2025-02-20 19:00",
               "converted: iMIP REQUEST"},
        Sample{"google request", "nextcloud_request-google.eml",
               "Imip Testing; chair alice@example.org; at 2025-02-20 19:00",
               "converted: iMIP REQUEST"},
        Sample{"outlook request", "nextcloud_request-outlook-com.eml",
               "Imip Testing; chair alice@example.org; at 2025-02-26 08:00",
               "converted: iMIP REQUEST"},
        // W. Europe Standard Time is Berlin's zone; the texts in the native code page.
        Sample{"roundcube request in a windows zone", "pykolab_roundcube-unicode-mixed-tz.eml",
               "Testing \xDCmlauts; chair D\xFE, John <john.doe@example.org>; at 2014-07-13 10:00",
               "converted: iMIP REQUEST"}),
    kvt::testing::RowName{});

}  // namespace
}  // namespace kvt::gateway::testing

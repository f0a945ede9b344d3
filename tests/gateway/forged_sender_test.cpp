// Forged senders through the gateway's decision: each row a message, its envelope, the
// Authentication-Results it carries, the person its text would speak as, and whether it is
// converted. Nobody converts in another's name; the genuine organisers and attendees still do.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "gateway/gateway_fixture.h"
#include "gateway/route.h"
#include "platform/address_book.h"
#include "kvt_format/keyword_table.h"
#include "kvt_format/kvt_reader.h"
#include "support/row_name.h"
#include "support/temporary_directory.h"

namespace kvt::gateway::testing {
namespace {

// A meeting UID in the kvt- form. Unlike kLenasMeeting, no row sends a message first that pairs
// it, so every row using it is decided without an earlier pairing in the store.
constexpr const char* kAnnasMeeting = "kvt-20261210T110530-20261217T103000-Anna%20Berg/Sales/Acme";
// A foreign UID that the bridge knows only after LenasRequest has been routed and converted. The
// rows that need that pairing pass LenasRequest as their before message.
constexpr const char* kLenasMeeting = "6f1c0e3a-93b4-4d2e-8c11-2f7a5e0b9d41@calendar.example.com";
constexpr const char* kTrustedHost = "192.0.2.25";
// SetUp installs this as the local daemon name. A row counts as local submission only when its
// daemonName equals it. A loopback client address with the daemon "smtpd" does not count.
constexpr const char* kLocalDaemon = "local-submission";

// An iMIP message: its From, the calendar of one VEVENT (the given lines inside it) as the
// top-level text/calendar part of its method.
std::string Imip(const std::string& from, const std::string& method,
                 const std::vector<std::string>& event, const std::string& extraHeaders = "") {
  // The DTSTAMP, times and SUMMARY are fixed, so rows differ only in the event lines they pass.
  // METHOD is written both here and in the Content-Type parameter, so the two always agree.
  std::string calendar = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//Forged//EN\r\nMETHOD:" +
                         method + "\r\nBEGIN:VEVENT\r\nDTSTAMP:20261211T080000Z\r\n"
                         "DTSTART:20261217T093000Z\r\nDTEND:20261217T103000Z\r\n"
                         "SUMMARY:Customer workshop preparation\r\n";
  // Lines are appended unfolded with CRLF, so a long ORGANIZER or ATTENDEE line stays on one
  // physical line.
  for (const std::string& line : event) calendar += line + "\r\n";
  calendar += "END:VEVENT\r\nEND:VCALENDAR\r\n";
  // extraHeaders goes before From, so any header a caller adds comes first. The Message-ID depends
  // only on the method, so two REQUEST rows carry the same one.
  return extraHeaders + "From: " + from +
         "\r\nTo: Anna Berg <anna.berg@acme.example>, Jonas Falk <jonas.falk@acme.example>\r\n"
         "Subject: Customer workshop preparation\r\nDate: Wed, 02 Dec 2026 14:05:00 +0100\r\n"
         "Message-ID: <forged." + method + "@test.example>\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/calendar; method=" + method + "; charset=UTF-8\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\n" + calendar;
}

std::string Uid(const char* uid) {
  return std::string("UID:") + uid;
}

// An example message with texts replaced, in order.
std::string Example(const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& edits = {}) {
  // Edits apply in the order given. Each one replaces only the first occurrence, and a later find
  // sees the text earlier edits produced.
  std::string mail = ReadExample("mail/" + name);
  for (const auto& [find, replace] : edits) {
    const std::size_t at = mail.find(find);
    // A missing text fails the row here. The message is still returned without that edit, so the
    // row's own assertions also run and report.
    EXPECT_NE(at, std::string::npos) << find;
    if (at != std::string::npos) mail.replace(at, find.size(), replace);
  }
  return mail;
}

// The example declined.ics as a foreign client would pass it on, its X-KVT-FIELD sender and
// the attendee replaced.
std::string CarriedDecline(const std::string& sender, const std::string& attendeeAddress) {
  std::string ics = ReadExample("ics/declined.ics");
  // Only the first X-KVT-KEYWORD=3 field naming the original person is rewritten to the given
  // sender, keeping its trailing separator.
  const std::string senderField = "X-KVT-KEYWORD=3:Karl Lind|";
  ics.replace(ics.find(senderField), senderField.size(), "X-KVT-KEYWORD=3:" + sender + "|");
  const std::string attendee = "urn:x-kvt:Karl%20Lind";
  // The urn attendee becomes a mailto of the From's address. The answering attendee then agrees
  // with the From, and only the KVT sender field names someone else.
  ics.replace(ics.find(attendee), attendee.size(), "mailto:" + attendeeAddress);
  // Converts LF to CRLF: "A\nB" becomes "A\r\nB". A carriage return already in the file is copied
  // as it is.
  std::string crlf;
  for (char c : ics) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // The display name differs from the person in the KVT field, while the address matches the
  // attendee. The refusal therefore cannot rest on From and ATTENDEE disagreeing.
  return "From: Mallory <" + attendeeAddress +
         ">\r\nTo: Anna Berg <anna.berg@acme.example>\r\nSubject: Declined\r\n"
         "Date: Wed, 02 Dec 2026 14:05:00 +0100\r\nMessage-ID: <carried.10@evil.example>\r\n"
         "MIME-Version: 1.0\r\nContent-Type: text/calendar; method=REPLY; charset=UTF-8\r\n"
         "Content-Transfer-Encoding: 8bit\r\n\r\n" +
         crlf;
}

// The authserv-id matches settings_.trust.authservId from GatewayTest::SetUp, so these results are
// read as the gateway's own. The quoted-id row builds its header by hand instead.
std::string Results(const std::string& results) {
  return "Authentication-Results: mail.acme.example; " + results + "\r\n";
}

// One row of the table. The test builds the mail and envelope from its fields, routes it, and
// checks whether anything converted and as whom.
struct Forged {
  const char* name;
  std::function<std::string()> message;
  // Each value becomes its own Authentication-Results line, in order, above everything message()
  // returns.
  std::vector<std::string> authenticationResults;  // values, added above the message's headers
  std::string clientAddress;
  // Empty means the envelope carries no login.
  std::string saslLogin;
  // Empty means "smtpd", which is not the local daemon name.
  std::string daemonName;
  // Who the text would speak as: the KVT_SENDER of the KVT text made, or the address the iMIP
  // message made names as its sender; checked where it converts.
  const char* speaksAs;
  // Whether any delivery of the route is converted. If none is, exactly one unchanged delivery is
  // expected.
  bool converted;
  // Routed to one recipient before the row's own message, and it must convert, so the store holds
  // the pairing the row relies on.
  std::function<std::string()> before = nullptr;  // a message decided first (a store's pair)
};

// Each instance gets its own fixture, so each row has its own temporary store and a pairing from
// one row's before message is never seen by another row.
class ForgedSenders : public GatewayTest, public ::testing::WithParamInterface<Forged> {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    // Pairings go to a file inside store_, created fresh for each row, rather than staying in
    // memory as in GatewayTest.
    settings_.storePath = store_.Path() + "/bridge.sqlite";
    settings_.trust.trustedHosts = {kTrustedHost, "local"};
    settings_.trust.localDaemonName = kLocalDaemon;
  }
  platform::testing::ScopedTemporaryDirectory store_;
};

// The person a converted message speaks as.
std::string SpeakerOfConverted(const std::string& message) {
  // Leaf parts are visited in order. The first KVT attachment, or the first calendar part naming a
  // speaker, gives the answer.
  const ReadBack read = ReadBackMessage(message);
  for (const LeafPart& part : read.parts) {
    // An iMIP message converted to KVT carries this attachment. Its KVT_SENDER is a person's name,
    // which is why iMIP rows expect names such as a display name with its address.
    if (part.fileName == "c:kalbook.kvt") {
      Failure failure;
      MessagePtr kvt = KvtDecomposeKvt(part.content, &failure);
      // The failure text can never equal a row's speaksAs, so the row fails and shows the decoding
      // reason.
      if (!kvt) return "unreadable KVT: " + FailureText(failure);
      std::string sender;
      // Every field is scanned. If several KVT_SENDER person fields appear, the last one assigned
      // wins.
      for (const DecomposedField& field : kvt->fields) {
        if (const auto* person = std::get_if<PersonValue>(&field.value);
            person != nullptr && field.keyword == KVT_SENDER) {
          sender.assign(person->name.data(), person->name.size());
        }
      }
      // The decomposed message is released before returning. The name was already copied into
      // sender by assign.
      ReleaseDecomposedMessage(kvt);
      return sender;
    }
    // KVT mail converted to iCalendar ends here. It yields a bare address, which is what the KVT
    // rows' speaksAs gives.
    if (part.mediaType == "text/calendar") {
      // Unfolded, the line of the sender: the ORGANIZER of a request or cancellation, the
      // ATTENDEE of an answer whose PARTSTAT is not the organizer's.
      std::string text;
      // Unfolds per RFC 5545 by dropping each CRLF followed by a space. For example "mai\r\n
      // lto:x" becomes "mailto:x". A fold using a tab is not joined.
      for (std::size_t i = 0; i < part.content.size(); ++i) {
        if (part.content.compare(i, 3, "\r\n ") == 0) {
          i += 2;
          continue;
        }
        text += part.content[i];
      }
      const bool answer = part.method == "REPLY" || part.method == "COUNTER";
      // The leading CRLF makes only properties at the start of a line match, not the same text
      // inside another line's parameters.
      const std::string property = answer ? "\r\nATTENDEE" : "\r\nORGANIZER";
      for (std::size_t at = text.find(property); at != std::string::npos;
           at = text.find(property, at + 1)) {
        // If no CRLF follows, end is npos, and substr then simply takes the rest of the text.
        const std::size_t end = text.find("\r\n", at + 2);
        const std::string line = text.substr(at + 2, end - at - 2);
        // Only in a REPLY is an ATTENDEE line without PARTSTAT skipped. In a COUNTER the first
        // ATTENDEE line decides.
        if (answer && line.find("PARTSTAT") == std::string::npos && part.method == "REPLY") {
          continue;
        }
        // rfind takes the value after the last "mailto:". In DELEGATED-FROM="mailto:x":mailto:y
        // the result is y, not the parameter's address.
        const std::size_t mailto = line.rfind("mailto:");
        if (mailto != std::string::npos) return line.substr(mailto + 7);
      }
    }
  }
  // No row expects "nobody", so a converted message that names no speaker fails its row.
  return "nobody";
}

TEST_P(ForgedSenders, ConvertOnlyWhatTheAuthenticatedFromMaySay) {
  const Forged& row = GetParam();
  // The before message goes to one internal recipient and must convert. ASSERT stops the row,
  // since without the pairing its verdict would mean nothing.
  if (row.before) {
    const RouteOutcome first = Route(row.before(), To({"anna.berg@acme.example"}), settings_, Context());
    ASSERT_TRUE(first.deliveries.back().converted) << ::testing::PrintToString(first.log);
  }
  std::string mail;
  // The row's results come above the message, so any Authentication-Results the message already
  // has follows them.
  for (const std::string& results : row.authenticationResults) mail += Results(results);
  mail += row.message();
  // Two internal recipients and one partner, so a decision can split deliveries between converted
  // and unchanged copies.
  Envelope envelope = To({"anna.berg@acme.example", "jonas.falk@acme.example",
                          "bo.ek@partner.example"},
                         "", row.clientAddress.empty() ? "203.0.113.9" : row.clientAddress);
  envelope.saslLogin = row.saslLogin;
  envelope.daemonName = row.daemonName.empty() ? "smtpd" : row.daemonName;
  const RouteOutcome outcome = Route(mail, envelope, settings_, Context());
  const std::string log = ::testing::PrintToString(outcome.log);
  // When a route yields several deliveries, the last converted one is kept and checked.
  const Delivery* converted = nullptr;
  for (const Delivery& delivery : outcome.deliveries) {
    if (delivery.converted) converted = &delivery;
  }
  // ASSERT, so a null converted pointer is never dereferenced below.
  ASSERT_EQ(converted != nullptr, row.converted) << log;
  if (converted != nullptr) {
    EXPECT_EQ(SpeakerOfConverted(converted->message), row.speaksAs) << log;
  } else {
    // A refusal must leave exactly one delivery, byte for byte the mail routed, including the
    // results the test prepended. Nothing is stripped or added.
    ASSERT_EQ(outcome.deliveries.size(), 1u) << log;
    EXPECT_EQ(outcome.deliveries[0].message, mail);
  }
}

// Lena's own request for her meeting, which pairs its foreign UID with her as its chair.
std::string LenasRequest() {
  // The example as it is, including its own passing Authentication-Results, so the row
  // authenticates without adding any.
  return Example("imip-request.eml");
}

// The same without the Authentication-Results it came with.
std::string LenasRequestUnverified() {
  // Removes exactly the example's Authentication-Results header, folded line included. Rows using
  // it then authenticate only by the results, login or host they give.
  return Example("imip-request.eml",
                 {{"Authentication-Results: mail.acme.example; dkim=pass (good signature)\r\n"
                   " header.d=acme.example header.s=sel1; dmarc=pass header.from=acme.example\r\n",
                   ""}});
}

// Two internal and two partner attendees, shared by the rows that append them after their own UID
// and ORGANIZER lines.
const std::vector<std::string> kAnnaAttendees = {
    "ATTENDEE;CN=Anna Berg:mailto:anna.berg@acme.example",
    "ATTENDEE;CN=Jonas Falk:mailto:jonas.falk@acme.example",
    "ATTENDEE;CN=Bo Ek:mailto:bo.ek@partner.example",
    "ATTENDEE;CN=Sam Lee:mailto:sam.lee@partner.example"};

// Takes lines by value, appends more and returns the copy, so a row's own lines come before the
// shared ones.
std::vector<std::string> With(std::vector<std::string> lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// DKIM and DMARC pass for the partner domain. As a row's results they prove only that the From
// belongs to that domain.
const std::string kPartnerPass = "dkim=pass header.d=partner.example; dmarc=pass "
                                 "header.from=partner.example";
const std::string kEvilPass = "dkim=pass header.d=evil.example; dmarc=pass header.from=evil.example";
const std::string kAcmePass = "dkim=pass header.d=acme.example; dmarc=pass header.from=acme.example";

// RowName names each instance after its row, so a failure report shows which forged case broke.
INSTANTIATE_TEST_SUITE_P(
    Rows, ForgedSenders,
    ::testing::Values(
        // An outsider cancels or moves a meeting he does not organise.
        Forged{"cancel of a kvt meeting by an outsider writing himself as organizer",
               [] {
                 // The partner's From authenticates, but it names itself ORGANIZER of a kvt
                 // meeting whose chair is someone else, so the cancel is refused.
                 return Imip("Bo Ek <bo.ek@partner.example>", "CANCEL",
                             With({Uid(kAnnasMeeting), "SEQUENCE:2",
                                   "ORGANIZER;CN=Bo Ek:mailto:bo.ek@partner.example"},
                                  kAnnaAttendees));
               },
               {kPartnerPass}, "", "", "", "Anna Berg/Sales/Acme", false},
        Forged{"request moving a kvt meeting by an outsider writing himself as organizer",
               [] {
                 // The same claim as a REQUEST with a higher SEQUENCE. A move must be refused just
                 // as a cancel is.
                 return Imip("Bo Ek <bo.ek@partner.example>", "REQUEST",
                             With({Uid(kAnnasMeeting), "SEQUENCE:3",
                                   "ORGANIZER;CN=Bo Ek:mailto:bo.ek@partner.example"},
                                  kAnnaAttendees));
               },
               {kPartnerPass}, "", "", "", "Anna Berg/Sales/Acme", false},
        Forged{"to-ics update with the organizer replaced by an outsider",
               [] {
                 // The update's urn ORGANIZER is replaced, first occurrence only, by the
                 // outsider's mailto. The row expects the original KVT chair to be the one that
                 // counts.
                 std::string ics = ReadExample("ics/update.ics");
                 const std::string organizer = "ORGANIZER;CN=Karl Lind:urn:x-kvt:Karl%20Lind";
                 ics.replace(ics.find(organizer), organizer.size(),
                             "ORGANIZER;CN=Bo Ek:mailto:bo.ek@partner.example");
                 std::string crlf;
                 // The same LF to CRLF conversion as CarriedDecline, written per character.
                 for (char c : ics) crlf += (c == '\n' ? std::string("\r\n") : std::string(1, c));
                 return "From: Bo Ek <bo.ek@partner.example>\r\nTo: anna.berg@acme.example\r\n"
                        "Subject: Moved\r\nMessage-ID: <moved@partner.example>\r\n"
                        "MIME-Version: 1.0\r\nContent-Type: text/calendar; method=REQUEST; "
                        "charset=UTF-8\r\n\r\n" +
                        crlf;
               },
               {kPartnerPass}, "", "", "", "Karl Lind", false},
        Forged{"cancel of a paired foreign meeting by an outsider",
               [] {
                 // After the before request pairs the foreign UID with its chair, a partner naming
                 // himself organizer is refused.
                 return Imip("Bo Ek <bo.ek@partner.example>", "CANCEL",
                             With({Uid(kLenasMeeting), "SEQUENCE:1",
                                   "ORGANIZER;CN=Bo Ek:mailto:bo.ek@partner.example"},
                                  kAnnaAttendees));
               },
               {kPartnerPass}, "", "", "", "Lena Hofmann/Sales/Acme", false, LenasRequest},
        Forged{"cancel of a paired foreign meeting by its organizer",
               [] {
                 // The example's failing results are removed, so only the row's domain pass
                 // remains, and the real organizer's cancel of the paired meeting converts.
                 return Example("imip-cancel-unauthenticated.eml",
                                {{"Authentication-Results: mail.acme.example; dkim=fail "
                                  "header.d=acme.example;\r\n dmarc=fail header.from=acme.example\r\n",
                                  ""}});
               },
               {kAcmePass}, "", "", "", "Lena Hofmann/Sales/Acme", true, LenasRequest},
        Forged{"first request of an unknown uid by its organizer",
               [] { return LenasRequest(); }, {}, "", "", "", "Lena Hofmann/Sales/Acme", true},
        Forged{"request of a kvt meeting by its chair",
               [] {
                 // From, ORGANIZER and the domain pass all name the same chair, so this one
                 // converts.
                 return Imip("Anna Berg <anna.berg@acme.example>", "REQUEST",
                             With({Uid(kAnnasMeeting), "SEQUENCE:1",
                                   "ORGANIZER;CN=Anna Berg:mailto:anna.berg@acme.example"},
                                  kAnnaAttendees));
               },
               {kAcmePass}, "", "", "", "Anna Berg/Sales/Acme", true},
        Forged{"request of a kvt meeting whose chair has no address",
               [] {
                 // From, ORGANIZER and the domain pass agree here too, and the row has no SEQUENCE
                 // line, yet the request is expected refused.
                 return Imip("Tomas Reyes <tomas.reyes@acme.example>", "REQUEST",
                             With({"UID:kvt-20261210T110530-20261217T103000-Tomas%20Reyes/Sales/Acme",
                                   "ORGANIZER;CN=Tomas Reyes:mailto:tomas.reyes@acme.example"},
                                  kAnnaAttendees));
               },
               {kAcmePass}, "", "", "", "Tomas Reyes/Sales/Acme", false},
        // A reply or counter-proposal speaks for another attendee.
        Forged{"reply listing another attendee first speaks as the From",
               [] {
                 // The first ATTENDEE with a PARTSTAT is someone else, yet the conversion speaks
                 // as the authenticated From.
                 return Imip("Mallory <mallory@evil.example>", "REPLY",
                             {Uid(kAnnasMeeting),
                              "ORGANIZER;CN=Anna Berg:mailto:anna.berg@acme.example",
                              "ATTENDEE;CN=Sam Lee;PARTSTAT=DECLINED:mailto:sam.lee@partner.example",
                              "ATTENDEE;CN=Mallory;PARTSTAT=DECLINED:mailto:mallory@evil.example"});
               },
               {kEvilPass}, "", "", "", "Mallory <mallory@evil.example>", true},
        Forged{"counter-proposal in another attendee's name",
               [] {
                 // The only attendee is someone other than the From, so the counter-proposal has
                 // nobody it may speak for and is refused.
                 return Imip("Mallory <mallory@evil.example>", "COUNTER",
                             {Uid(kAnnasMeeting),
                              "ORGANIZER;CN=Anna Berg:mailto:anna.berg@acme.example",
                              "ATTENDEE;CN=Sam Lee:mailto:sam.lee@partner.example"});
               },
               {kEvilPass}, "", "", "", "Sam Lee <sam.lee@partner.example>", false},
        Forged{"carried decline in an internal user's name",
               [] { return CarriedDecline("Jonas Falk/Sales/Acme", "mallory@evil.example"); },
               {kEvilPass}, "", "", "", "Jonas Falk/Sales/Acme", false},
        Forged{"reply of an attendee",
               [] { return Example("imip-reply.eml"); }, {kPartnerPass}, "", "", "",
               "Bo Ek <bo.ek@partner.example>", true},
        // Forged or contradictory Authentication-Results.
        Forged{"pass beside a fail for the same domain",
               [] { return LenasRequestUnverified(); },
               {"dkim=pass header.d=acme.example", "dkim=fail header.d=acme.example"}, "", "", "",
               "Lena Hofmann/Sales/Acme", false},
        Forged{"two dmarc results",
               [] { return LenasRequestUnverified(); },
               {"dmarc=pass header.from=acme.example", "dmarc=fail header.from=acme.example"}, "",
               "", "", "Lena Hofmann/Sales/Acme", false},
        Forged{"pass beside a fail for the same signature",
               [] { return LenasRequestUnverified(); },
               {"dkim=pass header.d=acme.example header.b=abc123; dkim=fail header.d=acme.example "
                "header.b=abc123"},
               "", "", "", "Lena Hofmann/Sales/Acme", false},
        Forged{"another signature's failure beside a pass for the From's domain",
               [] { return LenasRequestUnverified(); },
               {"dkim=fail header.d=lists.example; dkim=pass header.d=acme.example"}, "", "", "",
               "Lena Hofmann/Sales/Acme", true},
        Forged{"header.i of the From's domain under another signing domain",
               [] { return LenasRequestUnverified(); },
               {"dkim=pass header.d=evil.example header.i=@acme.example"}, "", "", "",
               "Lena Hofmann/Sales/Acme", false},
        Forged{"the trusted authserv-id quoted and escaped",
               [] {
                 // The trusted id appears only quoted with backslash escapes. The row expects
                 // these results not to authenticate the From.
                 return "Authentication-Results: \"mail\\.acme\\.example\"; " + kAcmePass +
                        "\r\n" + LenasRequestUnverified();
               },
               {}, "", "", "", "Lena Hofmann/Sales/Acme", false},
        // KVT mail from anyone.
        Forged{"kvt cancellation from an untrusted host",
               [] { return Example("kvt-cancellation.eml"); }, {}, "", "", "",
               "karl.lind@acme.example", false},
        Forged{"kvt cancellation from a trusted host",
               [] { return Example("kvt-cancellation.eml"); }, {}, kTrustedHost, "", "",
               "karl.lind@acme.example", true},
        Forged{"kvt cancellation of another's meeting by an authenticated colleague",
               [] {
                 // A colleague's From passes for the same domain, but that does not make it the
                 // chair's cancellation.
                 return Example("kvt-cancellation.eml",
                                {{"From: Karl Lind <karl.lind@acme.example>",
                                  "From: Lena Hofmann <lena.hofmann@acme.example>"}});
               },
               {kAcmePass}, "", "", "", "Karl Lind", false},
        Forged{"kvt counter-proposal of another's login",
               [] { return Example("kvt-counter-proposal.eml"); }, {}, kTrustedHost, "aberg", "",
               "Karl Lind", false},
        Forged{"kvt counter-proposal in another's name by a Kalvero user",
               [] {
                 // The login is given while the client is not trusted, and the From is swapped to
                 // the login's own address. The chair's message is still refused.
                 return Example("kvt-counter-proposal.eml",
                                {{"From: Karl Lind <karl.lind@acme.example>",
                                  "From: Anna Berg <anna.berg@acme.example>"}});
               },
               {}, "", "aberg", "", "Karl Lind", false},
        // Logins and local submission.
        Forged{"login whose address the From is", [] { return LenasRequestUnverified(); }, {}, "",
               "lhofmann", "", "Lena Hofmann/Sales/Acme", true},
        Forged{"login of a colleague", [] { return LenasRequestUnverified(); }, {kAcmePass}, kTrustedHost,
               "aberg", "", "Lena Hofmann/Sales/Acme", false},
        Forged{"loopback smtp client is not local submission",
               [] { return Example("kvt-cancellation.eml"); }, {}, "127.0.0.1", "", "smtpd",
               "karl.lind@acme.example", false},
        Forged{"local submission by its daemon name",
               [] { return Example("kvt-cancellation.eml"); }, {}, "127.0.0.1", "", kLocalDaemon,
               "karl.lind@acme.example", true},
        // On-behalf forms of iTIP.
        Forged{"organizer sent-by a colleague",
               [] {
                 // The From is only the SENT-BY address, not the organizer, and the row expects
                 // that to be refused.
                 return Imip("Lena Hofmann <lena.hofmann@acme.example>", "REQUEST",
                             With({Uid(kAnnasMeeting), "SEQUENCE:1",
                                   "ORGANIZER;CN=Anna Berg;SENT-BY=\"mailto:lena.hofmann@acme."
                                   "example\":mailto:anna.berg@acme.example"},
                                  kAnnaAttendees));
               },
               {kAcmePass}, "", "", "", "Anna Berg/Sales/Acme", false},
        Forged{"delegator's request to the delegate",
               [] {
                 // The From is a delegating attendee. A request naming another organizer is
                 // refused even with a pass for the From's domain.
                 return Imip("Bo Ek <bo.ek@partner.example>", "REQUEST",
                             {Uid(kAnnasMeeting), "SEQUENCE:1",
                              "ORGANIZER;CN=Anna Berg:mailto:anna.berg@acme.example",
                              "ATTENDEE;PARTSTAT=DELEGATED;DELEGATED-TO=\"mailto:jonas.falk@acme."
                              "example\":mailto:bo.ek@partner.example",
                              "ATTENDEE;DELEGATED-FROM=\"mailto:bo.ek@partner.example\":mailto:"
                              "jonas.falk@acme.example"});
               },
               {kPartnerPass}, "", "", "", "Anna Berg/Sales/Acme", false},
        Forged{"request forwarded to an uninvited person",
               [] {
                 // No before message here. The calendar keeps its original organizer while an
                 // uninvited partner sends it, and that is refused.
                 return Example("imip-request.eml",
                                {{"From: Lena Hofmann <lena.hofmann@acme.example>",
                                  "From: Sam Lee <sam.lee@partner.example>"}});
               },
               {kPartnerPass}, "", "", "", "Lena Hofmann/Sales/Acme", false},
        Forged{"delegate's reply listing the delegator first",
               [] {
                 // The delegator's line comes first with PARTSTAT=DELEGATED. The conversion still
                 // speaks as the delegate who sent it.
                 return Imip("Sam Lee <sam.lee@partner.example>", "REPLY",
                             {Uid(kAnnasMeeting),
                              "ORGANIZER;CN=Anna Berg:mailto:anna.berg@acme.example",
                              "ATTENDEE;PARTSTAT=DELEGATED;DELEGATED-TO=\"mailto:sam.lee@partner."
                              "example\":mailto:bo.ek@partner.example",
                              "ATTENDEE;CN=Sam Lee;PARTSTAT=ACCEPTED;DELEGATED-FROM=\"mailto:bo.ek@"
                              "partner.example\":mailto:sam.lee@partner.example"});
               },
               {kPartnerPass}, "", "", "", "Sam Lee <sam.lee@partner.example>", true},
        // Methods the bridge has no message for, whoever sends them.
        Forged{"refresh",
               [] {
                 // REFRESH, ADD and DECLINECOUNTER are refused whoever sends them and however they
                 // authenticate.
                 return Imip("Bo Ek <bo.ek@partner.example>", "REFRESH",
                             {Uid(kAnnasMeeting),
                              "ORGANIZER;CN=Anna Berg:mailto:anna.berg@acme.example",
                              "ATTENDEE:mailto:bo.ek@partner.example"});
               },
               {kPartnerPass}, "", "", "", "Bo Ek <bo.ek@partner.example>", false},
        Forged{"add",
               [] {
                 return Imip("Lena Hofmann <lena.hofmann@acme.example>", "ADD",
                             With({Uid(kLenasMeeting),
                                   "ORGANIZER;CN=Lena Hofmann:mailto:lena.hofmann@acme.example"},
                                  kAnnaAttendees));
               },
               {kAcmePass}, "", "", "", "Lena Hofmann/Sales/Acme", false},
        Forged{"declinecounter",
               [] {
                 return Imip("Lena Hofmann <lena.hofmann@acme.example>", "DECLINECOUNTER",
                             With({Uid(kLenasMeeting),
                                   "ORGANIZER;CN=Lena Hofmann:mailto:lena.hofmann@acme.example"},
                                  kAnnaAttendees));
               },
               {kAcmePass}, "", "", "", "Lena Hofmann/Sales/Acme", false},
        // The loop mark and the spam filter's mark.
        Forged{"another organisation's gateway mark",
               [] { return "X-KVT-Gateway: gate.partner.example\r\n" + LenasRequest(); }, {}, "",
               "lhofmann", "", "Lena Hofmann/Sales/Acme", true},
        Forged{"this gateway's mark",
               [] { return "X-KVT-Gateway: Mail.Acme.Example\r\n" + LenasRequest(); }, {}, "",
               "lhofmann", "", "Lena Hofmann/Sales/Acme", false},
        Forged{"marked as spam",
               [] { return "X-Spam-Flag: YES\r\n" + LenasRequest(); }, {}, "", "lhofmann", "",
               "Lena Hofmann/Sales/Acme", false}),
    kvt::testing::RowName{});

// A Kalvero user the book gives no address: nothing proves who may use the name, so not even an
// authenticated From that is nobody else's speaks for it.
TEST_F(GatewayTest, AChairWithoutAnAddressSpeaksForNobody) {
  // Every entry whose first name is that chair is erased and the book set back. Context() builds
  // its directory from the platform book on each call, so the decision sees the removal.
  std::vector<platform::AddressBookEntry> book = platform::AddressBook();
  std::erase_if(book, [](const platform::AddressBookEntry& entry) {
    return entry.names.front() == "Karl Lind/Sales/Acme";
  });
  platform::SetAddressBook(book);
  settings_.trust.authservId = "mail.acme.example";
  // The display name keeps the chair's name while the address and the DMARC pass belong to another
  // domain.
  const std::string mail =
      Results("dkim=pass header.d=evil.example; dmarc=pass header.from=evil.example") +
      Example("kvt-cancellation.eml", {{"From: Karl Lind <karl.lind@acme.example>",
                                        "From: Karl Lind <karl.lind@evil.example>"}});
  // A single partner recipient, so a refusal leaves exactly one delivery.
  const RouteOutcome outcome = Route(mail, To({"bo.ek@partner.example"}), settings_, Context());
  ASSERT_EQ(outcome.deliveries.size(), 1u);
  EXPECT_FALSE(outcome.deliveries[0].converted);
  ASSERT_FALSE(outcome.log.empty());
  // Checks the reason in the last log line, naming the chair by its urn, not only that nothing
  // converted.
  EXPECT_NE(outcome.log.back().find("is not the chair Karl Lind (urn:x-kvt:Karl%20Lind)"),
            std::string::npos)
      << outcome.log.back();
}

}  // namespace
}  // namespace kvt::gateway::testing

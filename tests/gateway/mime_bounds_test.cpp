// Hostile mail: past each bound the message goes on as it came, with a log line naming the bound;
// and the cheap look at the top headers that lets a daemon pass plain mail by.

#include <gtest/gtest.h>

#include <string>

#include "gateway/gateway_fixture.h"
#include "gateway/mime_reading.h"
#include "support/row_name.h"

namespace kvt::gateway::testing {
namespace {

// The four top headers every built message starts with. They end without a blank line, so each
// builder appends its own Content-Type line and the blank line that closes the header block.
const std::string kHead =
    "From: Karl Lind <karl.lind@acme.example>\r\nTo: bo.ek@partner.example\r\n"
    "Subject: x\r\nMIME-Version: 1.0\r\n";

// A KVT part that would be converted, inside the given number of nested multiparts.
std::string Nested(int levels) {
  // The innermost leaf: an octet-stream part named as a KVT file, a blank line, then the example
  // invitation's text.
  std::string body =
      "Content-Type: application/octet-stream; name=kalbook.kvt\r\n"
      "Content-Disposition: attachment; filename=kalbook.kvt\r\n\r\n" +
      ReadExample("kvt/invitation.kvt") + "\r\n";
  // Wraps from the inside out. With levels 2, b2 is wrapped first and b1 last, so b1 is the
  // outermost boundary. With levels 0 the loop does not run, and the leaf's own headers follow
  // kHead directly as the top part's headers.
  for (int i = levels; i > 0; --i) {
    const std::string boundary = "b" + std::to_string(i);
    // Each wrap adds a multipart header, its opening delimiter, the previous body and its closing
    // delimiter, so each level adds exactly one multipart around everything built so far.
    body = "Content-Type: multipart/mixed; boundary=" + boundary + "\r\n\r\n--" + boundary +
           "\r\n" + body + "--" + boundary + "--\r\n";
  }
  return kHead + body;
}

// Builds the given number of plain-text parts and then the KVT part, all under one multipart. The
// rows with 98 and 99 sit on either side of the part bound: with 98 the message still converts,
// with 99 it is passed on.
std::string ManyParts(int parts) {
  std::string body = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
  for (int i = 0; i < parts; ++i) body += "--b\r\nContent-Type: text/plain\r\n\r\nx\r\n";
  body += "--b\r\nContent-Type: application/octet-stream; name=kalbook.kvt\r\n\r\n" +
          ReadExample("kvt/invitation.kvt") + "\r\n--b--\r\n";
  return kHead + body;
}

// The KVT part that would be converted, alone, after extra top headers.
std::string KvtAfter(const std::string& headers) {
  return headers + kHead + Nested(0).substr(kHead.size());
}

// Folded as a client folds iCalendar lines: 74 bytes, then a blank on each next line.
std::string Folded(const std::string& line) {
  std::string folded;
  // Splits into 74-byte pieces, and every piece after the first begins with a space, which marks a
  // continuation line. A 70000-byte line becomes 946 physical lines, the last holding 70000 -
  // 945*74 = 70 bytes.
  for (std::size_t at = 0; at < line.size(); at += 74) {
    folded += (at == 0 ? "" : " ") + line.substr(at, 74) + "\r\n";
  }
  return folded;
}

// A message of the given parts without any header, then the KVT part.
std::string HeaderlessParts(int parts) {
  std::string body = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
  // A part here is only its delimiter, a blank line and "x", with no Content-Type.
  // HeaderlessParts(98) has 98 delimiters, the KVT part's delimiter and the closing one: 100 lines
  // beginning with "--". HeaderlessParts(201) has 203, past the 200-line bound.
  for (int i = 0; i < parts; ++i) body += "--b\r\n\r\nx\r\n";
  body += "--b\r\nContent-Type: application/octet-stream; name=kalbook.kvt\r\n\r\n" +
          ReadExample("kvt/invitation.kvt") + "\r\n--b--\r\n";
  return kHead + body;
}

// An iMIP request whose event has these lines besides its own.
std::string Invitation(const std::string& eventLines) {
  // One text/calendar top part. The given lines go inside the VEVENT just before END:VEVENT, so
  // each of them must already end in CR LF.
  return kHead +
         "Content-Type: text/calendar; method=REQUEST; charset=UTF-8\r\n\r\n"
         "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\nMETHOD:REQUEST\r\n"
         "BEGIN:VEVENT\r\nUID:u1@acme.example\r\nDTSTAMP:20261214T161503Z\r\n"
         "DTSTART:20270111T083000Z\r\nORGANIZER:mailto:lena.hofmann@acme.example\r\n" +
         eventLines + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Joins the text the given number of times; zero or fewer gives an empty string.
std::string Repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

struct Case {
  const char* name;
  std::string message;
  const char* bound;  // "" when the message is converted
};

class HostileMail : public GatewayTest, public ::testing::WithParamInterface<Case> {};

TEST_P(HostileMail, PastABoundGoesOnAsItCame) {
  // 64 << 10 is 65536 and 1 << 20 is 1048576: the numbers the "large part" and "large message"
  // rows expect in their log lines. The other bounds the rows name are not set here.
  settings_.bounds.maxPartBytes = 64 << 10;
  settings_.bounds.maxMessageBytes = 1 << 20;
  settings_.trust.trustUnauthenticated = true;  // what stays within the bounds converts
  // Every row addresses one outside recipient, so whether the message converts or passes, exactly
  // one delivery is expected.
  const RouteOutcome outcome = Route(GetParam().message, To({"bo.ek@partner.example"}), settings_, Context());
  ASSERT_EQ(outcome.deliveries.size(), 1u);
  const std::string bound = GetParam().bound;
  EXPECT_EQ(outcome.deliveries[0].converted, bound.empty());
  if (!bound.empty()) {
    // Past a bound, the delivery is the received text byte for byte, and the single log line must
    // name that bound.
    EXPECT_EQ(outcome.deliveries[0].message, GetParam().message);
    ASSERT_EQ(outcome.log.size(), 1u);
    EXPECT_NE(outcome.log[0].find(bound), std::string::npos) << outcome.log[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, HostileMail,
    ::testing::Values(Case{"eight levels", Nested(8), ""},
                      Case{"nine levels", Nested(9), "nested deeper than 8 levels"},
                      Case{"a hundred parts", ManyParts(98), ""},
                      Case{"more parts", ManyParts(99), "more than 100 MIME parts"},
                      Case{"thousands of nested levels", Nested(5000), "more than 100 MIME parts"},
                      Case{"long line",
                           kHead + "Content-Type: text/plain\r\n\r\n" + std::string(999, 'x'),
                           "line 7 is longer than 998 bytes"},
                      Case{"large message", kHead + "\r\n" + std::string(1 << 20, '\n'),
                           "larger than 1048576 bytes"},
                      Case{"large part",
                           kHead + "Content-Type: text/calendar; method=REQUEST\r\n\r\n" +
                               [] {
                                 // 2000 lines of 40 x's plus CR LF are 84000 bytes, past the
                                 // 65536-byte part bound set above. The text/calendar part has no
                                 // transfer encoding, so its decoded size is this size.
                                 std::string lines;
                                 for (int i = 0; i < 2000; ++i)
                                   lines += std::string(40, 'x') + "\r\n";
                                 return lines;
                               }(),
                           "larger than 65536 bytes decoded"},
                      Case{"a hundred parts without headers", HeaderlessParts(98), ""},
                      Case{"parts without headers", HeaderlessParts(201),
                           "more than 200 lines begin with \"--\""},
                      Case{"a folded subject",
                           KvtAfter("Subject: " + Folded(std::string(70000, 's'))),
                           "the header (or folded lines) from line 1 is longer than 65536 bytes"},
                      Case{"a header block",
                           KvtAfter(Repeated("X-Filler: " + std::string(900, 'h') + "\r\n", 300)),
                           "the header block from line 1 is larger than 262144 bytes"},
                      Case{"parameters of one property",
                           Invitation(Folded("ATTENDEE" + Repeated(";XA=1", 1000) +
                                             ":mailto:anna.berg@acme.example")),
                           "ATTENDEE has more than 100 parameters"},
                      Case{"properties of one component", Invitation(Repeated("X:\r\n", 10001)),
                           "VEVENT has more than 10000 properties"}),
    kvt::testing::RowName{});

// One row: the top part's Content-Type and Content-Disposition values, and the answer
// MayNeedConversion must give for them.
struct Headers {
  const char* name;
  const char* contentType;
  const char* contentDisposition;
  bool mayNeedConversion;
};

class TopHeaders : public ::testing::TestWithParam<Headers> {};

// False is the only answer that lets mail pass without a full read, so it is expected only for
// types that cannot hold a scheduling part.
TEST_P(TopHeaders, RuleOutOnlyWhatCannotCarryAScheduledPart) {
  EXPECT_EQ(MayNeedConversion(GetParam().contentType, GetParam().contentDisposition),
            GetParam().mayNeedConversion);
}

// The rows show the matching rules: media types match regardless of case, and a .kvt file name
// counts whether it comes from Content-Type's name (in any case, quoted) or from
// Content-Disposition's filename. An attachment of another type, and a message with neither
// header, are ruled out.
INSTANTIATE_TEST_SUITE_P(
    Values, TopHeaders,
    ::testing::Values(
        Headers{"no headers", "", "", false},
        Headers{"plain text", "text/plain; charset=utf-8", "", false},
        Headers{"html", "text/html", "inline", false},
        Headers{"multipart", "multipart/mixed; boundary=x", "", true},
        Headers{"multipart upper case", "MULTIPART/Alternative; boundary=x", "", true},
        Headers{"calendar", "text/calendar; method=REQUEST", "", true},
        Headers{"calendar without method", "text/calendar", "", true},
        Headers{"application ics", "application/ics; name=invite.ics",
                "attachment; filename=invite.ics", true},
        Headers{"application ics upper case", "Application/ICS", "", true},
        Headers{"kvt by name", "application/octet-stream; name=\"kalbook.KVT\"", "", true},
        Headers{"kvt by file name", "application/octet-stream",
                "attachment; filename=c:kalbook.kvt", true},
        Headers{"other attachment", "application/pdf", "attachment; filename=a.pdf", false}),
    kvt::testing::RowName{});

}  // namespace
}  // namespace kvt::gateway::testing

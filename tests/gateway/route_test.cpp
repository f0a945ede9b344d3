// The gateway's decision on the example mail: who gets what, what the converted messages hold
// (the calendar read back by libical, the KVT text by the KVT reader), and the trust, rollout and
// loop rules around it.

#include "gateway/route.h"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "gateway/gateway_fixture.h"
#include "gateway/held_directory.h"
#include "ical_bridge/memory_uid_pairing.h"
#include "kvt_format/keyword_table.h"
#include "kvt_format/kvt_reader.h"
#include "platform/address_book.h"
#include "support/row_name.h"

namespace kvt::gateway::testing {
namespace {

// By the expected deliveries below: kAnna and kJonas get KVT mail as it came, kBo and kSam are
// outside and get iMIP, and kAgent receives iMIP mail converted to KVT text on behalf of the
// inside users.
constexpr const char* kAnna = "anna.berg@acme.example";
constexpr const char* kJonas = "jonas.falk@acme.example";
constexpr const char* kLena = "lena.hofmann@acme.example";
constexpr const char* kAgent = "kal-agent@acme.example";
constexpr const char* kBo = "bo.ek@partner.example";
constexpr const char* kSam = "sam.lee@partner.example";

// One expected delivery: its recipients in order, and whether it carries a converted message.
struct Expected {
  std::vector<std::string> recipients;
  bool converted;
};

// trustEveryone becomes trustUnauthenticated. logged is a text that both some log line and the
// reason text must contain, and reason is the kebab-case name ReasonName gives the outcome's
// reason.
struct Case {
  const char* name;
  const char* mail;
  std::vector<std::string> recipients;
  bool trustEveryone;
  std::vector<Expected> deliveries;
  const char* logged;  // a text one log line holds
  const char* reason;  // the outcome's reason, by its name
};

class RouteExamples : public GatewayTest, public ::testing::WithParamInterface<Case> {};

TEST_P(RouteExamples, DeliversEachRecipientOnce) {
  const Case& row = GetParam();
  settings_.trust.trustUnauthenticated = row.trustEveryone;
  const std::string original = ReadExample(std::string("mail/") + row.mail);
  const RouteOutcome outcome = Route(original, To(row.recipients), settings_, Context());
  // Deliveries are compared by index, so their order is part of the expectation. In the invitation
  // row, the unchanged delivery to the inside users comes before the converted one.
  ASSERT_EQ(outcome.deliveries.size(), row.deliveries.size());
  for (std::size_t i = 0; i < row.deliveries.size(); ++i) {
    const Delivery& delivery = outcome.deliveries[i];
    EXPECT_EQ(delivery.recipients, row.deliveries[i].recipients) << i;
    EXPECT_EQ(delivery.converted, row.deliveries[i].converted) << i;
    // What is not converted is the original, byte for byte; what is, is a marked new message.
    if (delivery.converted) {
      // A converted delivery is checked only for the mark that stops a second conversion; its
      // content is checked in the tests further below.
      EXPECT_TRUE(ReadBackMessage(delivery.message).marked) << i;
    } else {
      EXPECT_EQ(delivery.message, original) << i;
    }
  }
  // Any line may hold the row's text, since warnings can come before the decision's own line.
  const bool logged = std::any_of(outcome.log.begin(), outcome.log.end(), [&](const auto& line) {
    return line.find(row.logged) != std::string::npos;
  });
  EXPECT_TRUE(logged) << ::testing::PrintToString(outcome.log);
  EXPECT_EQ(ReasonName(outcome.reason), row.reason) << outcome.reasonText;
  // The reason's words are the decision's own line, not whatever was logged last.
  const bool reasonLogged = std::any_of(outcome.log.begin(), outcome.log.end(), [&](const auto& line) {
    return line.find(outcome.reasonText) != std::string::npos;
  });
  EXPECT_TRUE(reasonLogged && outcome.reasonText.find(row.logged) != std::string::npos)
      << outcome.reasonText;
}

// Deliveries need not repeat the envelope. In "authenticated imip request", kAnna and kJonas are
// replaced by one converted delivery to kAgent, while kSam gets the original. In "kvt for ... an
// agent only", every recipient reads KVT, so nothing converts.
INSTANTIATE_TEST_SUITE_P(
    Mail, RouteExamples,
    ::testing::Values(
        Case{"kvt invitation to people inside and outside",
             "kvt-invitation.eml",
             {kAnna, kJonas, kBo},
             true,
             {{{kAnna, kJonas}, false}, {{kBo}, true}},
             "as iMIP REQUEST to bo.ek@partner.example",
             "converted"},
        Case{"kvt cancellation",
             "kvt-cancellation.eml",
             {kAnna, kBo},
             true,
             {{{kAnna}, false}, {{kBo}, true}},
             "as iMIP CANCEL",
             "converted"},
        Case{"kvt counter-proposal to an organizer outside",
             "kvt-counter-proposal.eml",
             {kLena},
             true,
             {{{kLena}, true}},
             "as iMIP COUNTER",
             "converted"},
        Case{"unauthenticated kvt invitation",
             "kvt-invitation.eml",
             {kAnna, kBo},
             false,
             {{{kAnna, kBo}, false}},
             "the From is not authenticated",
             "sender-not-authenticated"},
        Case{"kvt for Kalvero users and an agent only",
             "kvt-invitation.eml",
             {kAnna, kAgent},
             false,
             {{{kAnna, kAgent}, false}},
             "every recipient reads KVT texts",
             "everyone-reads-kvt"},
        Case{"unreadable kvt",
             "kvt-unreadable.eml",
             {kBo},
             false,
             {{{kBo}, false}},
             "is no readable KVT text",
             "bad-kvt"},
        Case{"authenticated imip request",
             "imip-request.eml",
             {kAnna, kJonas, kSam},
             false,
             {{{kSam}, false}, {{kAgent}, true}},
             "as KVT text c:kalbook.kvt to Kalvero agents kal-agent@acme.example",
             "converted"},
        Case{"imip reply of a sender trusted by choice",
             "imip-reply.eml",
             {kAnna},
             true,
             {{{kAgent}, true}},
             "iMIP REPLY as KVT text",
             "converted"},
        Case{"unauthenticated cancel",
             "imip-cancel-unauthenticated.eml",
             {kAnna, kJonas},
             false,
             {{{kAnna, kJonas}, false}},
             "the From is not authenticated",
             "sender-not-authenticated"},
        Case{"cancel whose From is not its organizer",
             "imip-spoofed-organizer.eml",
             {kAnna},
             true,
             {{{kAnna}, false}},
             "is not the ORGANIZER of the CANCEL",
             "from-not-in-calendar"},
        Case{"imip without Kalvero recipients",
             "imip-request.eml",
             {kSam},
             false,
             {{{kSam}, false}},
             "no recipient is a Kalvero user",
             "no-kalvero-recipient"},
        Case{"plain mail", "plain.eml", {kAnna}, false, {{{kAnna}, false}}, "no scheduling part",
             "not-scheduling"}),
    kvt::testing::RowName{});

using Calendar = std::unique_ptr<icalcomponent, void (*)(icalcomponent*)>;

// Reads only the first property of the kind and gives "" when there is none. Repeated properties
// such as ATTENDEE need the loop used below.
std::string PropertyValue(icalcomponent* component, icalproperty_kind kind) {
  icalproperty* property = icalcomponent_get_first_property(component, kind);
  return property == nullptr ? "" : icalproperty_get_value_as_string(property);
}

// Returns the first leaf whose media type matches exactly, or nullptr. The pointer points into
// read.parts, so it is valid only while read lives.
const LeafPart* PartOfType(const ReadBack& read, const std::string& type) {
  for (const LeafPart& part : read.parts) {
    if (part.mediaType == type) return &part;
  }
  return nullptr;
}

TEST_F(GatewayTest, KvtMailBecomesAnImipMessageThatLibicalReads) {
  settings_.trust.trustUnauthenticated = true;  // KVT mail from a trusted sender
  const RouteOutcome outcome = Route(ReadExample("mail/kvt-invitation.eml"), To({kBo}), settings_, Context());
  ASSERT_EQ(outcome.deliveries.size(), 1u);
  const ReadBack read = ReadBackMessage(outcome.deliveries[0].message);
  // The converted message is expected as a two-part alternative: a plain-text part first, then the
  // calendar.
  EXPECT_EQ(read.topType, "multipart/alternative");
  ASSERT_EQ(read.parts.size(), 2u);
  EXPECT_EQ(read.parts[0].mediaType, "text/plain");
  EXPECT_NE(read.parts[0].content.find("Quarterly planning"), std::string::npos);
  const LeafPart& calendarPart = read.parts[1];
  EXPECT_EQ(calendarPart.mediaType, "text/calendar");
  EXPECT_EQ(calendarPart.charset, "UTF-8");
  EXPECT_EQ(read.subject, "Quarterly planning");
  EXPECT_EQ(read.from, "Karl Lind <karl.lind@acme.example>");

  // Calendar owns the parsed tree and frees it with icalcomponent_free. A null result from the
  // parser fails the next line before anything uses the pointer.
  Calendar calendar(icalparser_parse_string(calendarPart.content.c_str()), icalcomponent_free);
  ASSERT_TRUE(calendar);
  // The calendar's own METHOD must equal the method parameter the reader took from the part's
  // Content-Type, and both must be REQUEST.
  EXPECT_EQ(PropertyValue(calendar.get(), ICAL_METHOD_PROPERTY), calendarPart.method);
  EXPECT_EQ(calendarPart.method, "REQUEST");
  icalcomponent* event = icalcomponent_get_first_component(calendar.get(), ICAL_VEVENT_COMPONENT);
  ASSERT_NE(event, nullptr);
  // The book has no address for the organizer: the message's From stands for him.
  EXPECT_EQ(PropertyValue(event, ICAL_ORGANIZER_PROPERTY), "mailto:karl.lind@acme.example");
  // Collects every ATTENDEE value in document order, so the expected vector checks both the
  // addresses and their order.
  std::vector<std::string> attendees;
  for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY);
       p != nullptr; p = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY)) {
    attendees.emplace_back(icalproperty_get_value_as_string(p));
  }
  // Anna's address is the book's; Bo Ek, whom the book does not know, is the "Bo Ek" the
  // sender addressed; the room has no mail address anywhere.
  EXPECT_EQ(attendees, (std::vector<std::string>{
                           "mailto:karl.lind@acme.example", "mailto:anna.berg@acme.example",
                           "mailto:jonas.falk@acme.example", "mailto:bo.ek@partner.example",
                           "urn:x-kvt:Room%20Fjord/Facilities/Acme"}));
}

TEST_F(GatewayTest, ImipMailReachesTheAgentWithTheKvtTextAndItsRouting) {
  // Trust is left at its default: this mail must pass the sender check by its own authentication.
  const RouteOutcome outcome =
      Route(ReadExample("mail/imip-request.eml"), To({kAnna, kJonas}), settings_, Context());
  ASSERT_EQ(outcome.deliveries.size(), 1u);
  // Both inside recipients are served by one delivery to the agent's address, not by one message
  // each.
  EXPECT_EQ(outcome.deliveries[0].recipients, std::vector<std::string>{kAgent});
  const ReadBack read = ReadBackMessage(outcome.deliveries[0].message);
  EXPECT_EQ(read.to, "kal-agent/Calendar/Acme <kal-agent@acme.example>");
  EXPECT_EQ(read.subject, "Sales sync");
  const LeafPart* attachment = PartOfType(read, "application/octet-stream");
  ASSERT_NE(attachment, nullptr);
  EXPECT_EQ(attachment->fileName, "c:kalbook.kvt");

  Failure failure;
  // On failure the function returns an empty pointer and fills failure, whose text the assertion
  // prints. A returned message must be given back through ReleaseDecomposedMessage.
  MessagePtr message = KvtDecomposeKvt(attachment->content, &failure);
  ASSERT_TRUE(message) << FailureText(failure);
  EXPECT_EQ(message->type, 0);
  // The routing stands right after the sender, as in the module's own scheduling mail.
  std::vector<int32_t> keywords;
  for (const DecomposedField& field : message->fields) keywords.push_back(field.keyword);
  ASSERT_GE(keywords.size(), 4u);
  EXPECT_EQ(
      std::vector<int32_t>(keywords.begin(), keywords.begin() + 4),
      (std::vector<int32_t>{KVT_SENDER, KVT_AGENTNAME, KVT_AGENTRECIPIENT, KVT_AGENTRECIPIENT}));
  // The keyword check above puts the agent-name field at index 1. std::get throws
  // std::bad_variant_access if its value is not text.
  const auto& agent = std::get<ValueText>(message->fields[1].value);
  EXPECT_EQ(std::string(agent.data(), agent.size()), "kal-agent/Calendar/Acme");
  ReleaseDecomposedMessage(message);
}

TEST_F(GatewayTest, AConvertedMessageIsNeverConvertedAgain) {
  settings_.trust.trustUnauthenticated = true;  // KVT mail from a trusted sender
  const std::string original = ReadExample("mail/kvt-invitation.eml");
  const RouteOutcome first = Route(original, To({kBo}), settings_, Context());
  // The same original routed twice yields the same Message-ID, so a retry is recognisable
  // downstream.
  const RouteOutcome again = Route(original, To({kBo}), settings_, Context());
  ASSERT_TRUE(first.deliveries.at(0).converted);
  // A retried message gets the same Message-ID, so that a receiver can tell it is the same.
  EXPECT_EQ(ReadBackMessage(first.deliveries[0].message).messageId,
            ReadBackMessage(again.deliveries.at(0).message).messageId);
  // The converted message is fed back in, to an inside and an outside recipient. It must come out
  // as one unconverted delivery carrying its own bytes, so converted mail never loops.
  const RouteOutcome loop = Route(first.deliveries[0].message, To({kAnna, kBo}), settings_, Context());
  ASSERT_EQ(loop.deliveries.size(), 1u);
  EXPECT_FALSE(loop.deliveries[0].converted);
  EXPECT_EQ(loop.deliveries[0].message, first.deliveries[0].message);
}

// A message, with its Message-ID and without, changed as a retry through another server may
// change it (or as another message differs, such as one an outsider sends under a genuine
// message's Message-ID): whether the gateway takes it for the same message.
struct Retried {
  const char* name;
  const char* find;  // replaced by replace; empty: CR LF line ends become LF
  const char* replace;
  bool same;
};

class RetryKey : public GatewayTest, public ::testing::WithParamInterface<Retried> {};

TEST_P(RetryKey, KeysAMessageOnItsIdAndWhatARetryKeeps) {
  settings_.trust.trustUnauthenticated = true;  // KVT mail from a trusted sender
  const std::string idLine = "Message-ID: <kal.20261201093015.1@acme.example>\r\n";
  // Each row runs twice, so the key is checked both when it starts from the Message-ID and when
  // only the digest is there to go on.
  for (const bool withId : {true, false}) {
    SCOPED_TRACE(withId ? "with its Message-ID" : "without a Message-ID");
    std::string first = ReadExample("mail/kvt-invitation.eml");
    ASSERT_NE(first.find(idLine), std::string::npos);
    // Removes the Message-ID line from the copy that will serve as both messages, so the pair
    // differs only by the row's change.
    if (!withId) first.erase(first.find(idLine), idLine.size());
    std::string second = first;
    const Retried& row = GetParam();
    // An empty find means "strip every CR", turning CR LF line ends into LF. Otherwise only the
    // first occurrence is replaced, and it must exist.
    if (*row.find == '\0') {
      std::erase(second, '\r');
    } else {
      ASSERT_NE(second.find(row.find), std::string::npos) << row.find;
      second.replace(second.find(row.find), std::string_view(row.find).size(), row.replace);
    }
    const RouteOutcome a = Route(first, To({kBo}), settings_, Context());
    const RouteOutcome b = Route(second, To({kBo}), settings_, Context());
    ASSERT_TRUE(a.deliveries.at(0).converted);
    ASSERT_TRUE(b.deliveries.at(0).converted);
    // The key's shape: "id:<...> digest:..." when a Message-ID is present, and only "digest:..."
    // when it is not.
    EXPECT_TRUE(a.originalKey.starts_with(
        withId ? "id:<kal.20261201093015.1@acme.example> digest:" : "digest:"))
        << a.originalKey;
    EXPECT_EQ(a.originalKey == b.originalKey, row.same) << a.originalKey << " / " << b.originalKey;
    // The converted message's id follows the same key, so a receiver sees the same message.
    EXPECT_EQ(ReadBackMessage(a.deliveries[0].message).messageId ==
                  ReadBackMessage(b.deliveries[0].message).messageId,
              row.same);
  }
}

// The rows show what the key ignores: hop headers (Received, Return-Path, Authentication-Results,
// DKIM and ARC), refolding and line ends. A change to Subject, Date, the From display name, the Cc
// or the body gives another key, even with the same Message-ID.
INSTANTIATE_TEST_SUITE_P(
    Mail, RetryKey,
    ::testing::Values(
        Retried{"a Received line of another hop", "From: Karl",
                "Received: from relay2.partner.example by mx.acme.example; Tue, 01 Dec 2026 "
                "09:31:00 +0100\r\nReturn-Path: <karl.lind@acme.example>\r\nFrom: Karl",
                true},
        Retried{"verdicts and a signature of another hop", "From: Karl",
                "Authentication-Results: mx2.acme.example; dkim=pass header.d=acme.example\r\n"
                "DKIM-Signature: v=1; a=rsa-sha256; d=acme.example; s=s1; b=AAAA\r\n"
                "ARC-Seal: i=1; a=rsa-sha256; d=relay.example; s=s; cv=none; b=BBBB\r\n"
                "From: Karl",
                true},
        Retried{"To folded otherwise", "Jonas Falk <jonas.falk@acme.example>,\r\n Bo Ek",
                "Jonas Falk <jonas.falk@acme.example>, Bo Ek", true},
        Retried{"LF line ends", "", "", true},
        Retried{"another subject", "Subject: Quarterly planning", "Subject: Yearly planning",
                false},
        Retried{"another date", "Date: Tue, 01 Dec 2026 09:30:15", "Date: Tue, 01 Dec 2026 09:30:16",
                false},
        // The same address, so that the text still speaks as the From.
        Retried{"another From", "From: Karl Lind <karl.lind@", "From: \"Lind, Karl\" <karl.lind@",
                false},
        Retried{"a Cc added", "Subject:", "Cc: lena.hofmann@acme.example\r\nSubject:", false},
        Retried{"another body", "Kalvero scheduling message.", "Kalvero scheduling message!",
                false}),
    kvt::testing::RowName{});

TEST_F(GatewayTest, ObserveModeLogsTheDecisionAndChangesNoMail) {
  settings_.trust.trustUnauthenticated = true;  // KVT mail from a trusted sender
  settings_.observe = true;
  const std::string original = ReadExample("mail/kvt-invitation.eml");
  // The second argument to To is the queue id that prefixes each log line.
  const RouteOutcome outcome = Route(original, To({kAnna, kBo}, "4F2A1C0B9D"), settings_, Context());
  ASSERT_EQ(outcome.deliveries.size(), 1u);
  // Observe mode still decides and logs, but the one delivery is the original, sent to every
  // recipient.
  EXPECT_FALSE(outcome.deliveries[0].converted);
  EXPECT_EQ(outcome.deliveries[0].recipients, (std::vector<std::string>{kAnna, kBo}));
  EXPECT_EQ(outcome.deliveries[0].message, original);
  ASSERT_GE(outcome.log.size(), 2u);
  // The bridge's warnings (the chair's internal texts left out for Bo Ek outside) come first.
  const std::string decision =
      "4F2A1C0B9D: converted: KVT text kalbook.kvt as iMIP REQUEST to bo.ek@partner.example;"
      " as it came to anna.berg@acme.example";
  // The decision line must appear exactly once, second to last. The line saying the mail went out
  // unchanged comes last; the bridge's warnings come before both.
  EXPECT_EQ(std::count(outcome.log.begin(), outcome.log.end(), decision), 1) << outcome.log[0];
  EXPECT_EQ(outcome.log.end()[-2], decision);
  EXPECT_EQ(outcome.log.back(), "4F2A1C0B9D: observe mode: delivered as it came instead");
}

struct Allowed {
  const char* name;
  std::vector<std::string> convertOnly;
  bool converted;
};

class ConvertOnly : public GatewayTest, public ::testing::WithParamInterface<Allowed> {};

TEST_P(ConvertOnly, LimitsConversionToTheListedSenders) {
  settings_.trust.trustUnauthenticated = true;  // KVT mail from a trusted sender
  settings_.convertOnly = GetParam().convertOnly;
  const RouteOutcome outcome = Route(ReadExample("mail/kvt-invitation.eml"), To({kBo}), settings_, Context());
  ASSERT_EQ(outcome.deliveries.size(), 1u);
  EXPECT_EQ(outcome.deliveries[0].converted, GetParam().converted);
}

// The rows show the matching rules. An empty list limits nothing. A domain matches regardless of
// case, with or without a leading at sign. An exact address matches. A subdomain of the sender's
// domain does not.
INSTANTIATE_TEST_SUITE_P(
    Senders, ConvertOnly,
    ::testing::Values(Allowed{"empty list", {}, true},
                      Allowed{"the sender's domain", {"partner.example", "ACME.example"}, true},
                      Allowed{"the domain with an at sign", {"@acme.example"}, true},
                      Allowed{"the sender's address", {"karl.lind@acme.example"}, true},
                      Allowed{"another domain", {"partner.example"}, false},
                      Allowed{"another address", {"lena.hofmann@acme.example"}, false},
                      Allowed{"a subdomain", {"mail.acme.example"}, false}),
    kvt::testing::RowName{});

TEST_F(GatewayTest, ATrustedSendingHostAuthenticatesTheFrom) {
  const std::string mail = ReadExample("mail/imip-cancel-unauthenticated.eml");
  settings_.trust.trustedHosts = {"192.0.2.7"};
  // The third argument to To is the connecting host's address. Only the listed address counts as
  // authenticating the From.
  EXPECT_FALSE(Route(mail, To({kAnna}, "", "198.51.100.1"), settings_, Context()).deliveries.at(0).converted);
  EXPECT_TRUE(Route(mail, To({kAnna}, "", "192.0.2.7"), settings_, Context()).deliveries.at(0).converted);
  // Local submission is known by the daemon name the mail server gives that path alone.
  settings_.trust.trustedHosts = {"local"};
  settings_.trust.localDaemonName = "local-submission";
  Envelope local = To({kAnna});
  EXPECT_FALSE(Route(mail, local, settings_, Context()).deliveries.at(0).converted);
  local.daemonName = "local-submission";
  EXPECT_TRUE(Route(mail, local, settings_, Context()).deliveries.at(0).converted);
}

TEST_F(GatewayTest, AMethodParameterThatIsNotTheCalendarsMethodIsRefused) {
  std::string mail = ReadExample("mail/imip-spoofed-organizer.eml");
  const std::size_t at = mail.find("method=\"CANCEL\"");
  ASSERT_NE(at, std::string::npos);
  // 15 is the length of method="CANCEL", with its quotes. The calendar still says CANCEL, so the
  // parameter and the METHOD now disagree.
  mail.replace(at, 15, "method=\"REPLY\"");
  // Trust is granted, so the mismatch is the only thing that stops conversion, and the first log
  // line must name both methods.
  settings_.trust.trustUnauthenticated = true;
  const RouteOutcome outcome = Route(mail, To({kAnna}), settings_, Context());
  EXPECT_FALSE(outcome.deliveries.at(0).converted);
  EXPECT_NE(outcome.log.at(0).find("method REPLY is not the calendar's METHOD CANCEL"),
            std::string::npos)
      << outcome.log.at(0);
}

}  // namespace
}  // namespace kvt::gateway::testing

namespace kvt::gateway::testing {
namespace {

TEST_F(GatewayTest, ANewAddressBookIsAskedFromTheNextMessageOn) {
  settings_.trust.trustUnauthenticated = true;  // KVT mail from a trusted sender
  const std::string mail = ReadExample("mail/kvt-invitation.eml");
  // In the fixture's book kAnna reads KVT, so the invitation reaches her unchanged.
  EXPECT_FALSE(Route(mail, To({kAnna}), settings_, Context()).deliveries.at(0).converted);
  // In a book of Karl alone Anna is no Kalvero user any more: she gets the iMIP message.
  ConversionContext context = Context();
  // Route asks the directory held in the context it is given at each call. Swapping the pointer
  // changes the next decision without any other setup.
  context.directory = std::make_shared<const JsonDirectory>(std::vector<platform::AddressBookEntry>{
      {{"Karl Lind/Sales/Acme"}, {{"InternetAddress", "karl.lind@acme.example"}}}});
  EXPECT_TRUE(Route(mail, To({kAnna}), settings_, context).deliveries.at(0).converted);
  // The file read again, as the daemon does on SIGUSR1.
  auto book = JsonDirectory::Load(settings_.addressBookPath);
  ASSERT_TRUE(book) << book.failure().reason;
  context.directory = *book;
  EXPECT_FALSE(Route(mail, To({kAnna}), settings_, context).deliveries.at(0).converted);
}

TEST_F(GatewayTest, AnAgentWithoutAMailAddressIsTheReasonGiven) {
  // Replaces the platform book with two entries. kAnna's entry names an agent, and the agent's own
  // entry has no attributes at all.
  platform::SetAddressBook({{{"Anna Berg/Sales/Acme", "aberg"},
                             {{"KalveroAgentName", "kal-agent/Calendar/Acme"},
                              {"InternetAddress", kAnna}}},
                            {{"kal-agent/Calendar/Acme"}, {}}});
  const RouteOutcome outcome =
      Route(ReadExample("mail/imip-request.eml"), To({kAnna}, "4F2A1C0B9D"), settings_, Context());
  ASSERT_EQ(outcome.deliveries.size(), 1u);
  EXPECT_FALSE(outcome.deliveries[0].converted);
  // Without an address to send to, the mail goes out unconverted, and the reason names the agent
  // and the missing attribute.
  EXPECT_EQ(outcome.reason, RouteReason::kAgentWithoutAddress);
  EXPECT_EQ(outcome.reasonText,
            "the Kalvero agent kal-agent/Calendar/Acme has no InternetAddress in the address book");
}

}  // namespace
}  // namespace kvt::gateway::testing


namespace kvt::gateway::testing {
namespace {

struct DownCase {
  const char* name;
  const char* mail;
  bool observe;
  bool retryLater;
  const char* reason;
};

class DirectoryDown : public GatewayTest, public ::testing::WithParamInterface<DownCase> {};

// Decided as if its people were unknown, an invitation would reach Kalvero users as iMIP.
TEST_P(DirectoryDown, DefersWhatNeedsItAndPassesTheRest) {
  settings_.trust.trustUnauthenticated = true;
  settings_.observe = GetParam().observe;
  ConversionContext context = Context();
  context.directory = std::make_shared<const DownDirectory>();
  const std::string original = ReadExample(std::string("mail/") + GetParam().mail);
  // The expectations per row: scheduling mail that needs the directory is deferred, with no
  // deliveries at all. In observe mode it is passed on as it came but still carries the reason.
  // Plain mail never asks the directory.
  const RouteOutcome outcome = Route(original, To({kAnna, kBo}), settings_, context);
  EXPECT_EQ(outcome.retryLater, GetParam().retryLater);
  EXPECT_EQ(ReasonName(outcome.reason), GetParam().reason) << outcome.reasonText;
  // retryLater comes with an empty delivery list, so nothing is sent while the directory is down.
  if (outcome.retryLater) {
    EXPECT_TRUE(outcome.deliveries.empty());
    EXPECT_EQ(outcome.reasonText, "the directory cannot answer: connection refused");
  } else {
    ASSERT_EQ(outcome.deliveries.size(), 1u);
    EXPECT_EQ(outcome.deliveries[0].message, original);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Mail, DirectoryDown,
    ::testing::Values(
        DownCase{"kvt invitation", "kvt-invitation.eml", false, true, "directory-unavailable"},
        DownCase{"imip request", "imip-request.eml", false, true, "directory-unavailable"},
        DownCase{"observed", "imip-request.eml", true, false, "directory-unavailable"},
        DownCase{"plain mail asks nothing", "plain.eml", false, false, "not-scheduling"}),
    kvt::testing::RowName{});

}  // namespace
}  // namespace kvt::gateway::testing

namespace kvt::gateway::testing {
namespace {

// Answers a message's first round trip from the book, and is down from then on.
class DownAfterFirst final : public Directory {
 public:
  explicit DownAfterFirst(std::shared_ptr<const Directory> book) : book_(std::move(book)) {}
  std::vector<DirectoryAnswer> Find(std::span<const DirectoryQuery> queries) const override {
    // exchange returns the previous value, so only the first Find on this instance reaches the
    // book, even across threads. Each test builds a new instance, so each message gets one
    // answered round trip.
    if (!asked_.exchange(true)) return book_->Find(queries);
    // One unavailable answer for each query, so the caller gets as many answers as it asked for.
    return std::vector<DirectoryAnswer>(
        queries.size(), {DirectoryAnswer::State::kUnavailable, {}, "connection lost"});
  }

 private:
  std::shared_ptr<const Directory> book_;
  // Mutable because Find is const, yet the first call must change this flag.
  mutable std::atomic<bool> asked_ = false;
};

struct LaterQuestionCase {
  const char* name;
  const char* mail;
};

class DirectoryDownLater : public GatewayTest,
                           public ::testing::WithParamInterface<LaterQuestionCase> {};

// What the bridge asks after the recipients (the organizer's name, a person's address, the
// agents) waits for the directory as the recipients would: never taken as unknown.
TEST_P(DirectoryDownLater, DefersTheMessage) {
  settings_.trust.trustUnauthenticated = true;
  ConversionContext context = Context();
  // The book answers the first round trip, about the recipients. Every later question then meets
  // an unavailable directory.
  context.directory = std::make_shared<const DownAfterFirst>(context.directory);
  const RouteOutcome outcome = Route(ReadExample(std::string("mail/") + GetParam().mail),
                                     To({kAnna, kBo}), settings_, context);
  // Failing on a later question must defer the whole message, with no partial deliveries, instead
  // of treating the unanswered names as unknown.
  EXPECT_TRUE(outcome.retryLater);
  EXPECT_TRUE(outcome.deliveries.empty());
  EXPECT_EQ(ReasonName(outcome.reason), "directory-unavailable") << outcome.reasonText;
  EXPECT_EQ(outcome.reasonText, "the directory cannot answer: connection lost");
}

INSTANTIATE_TEST_SUITE_P(Mail, DirectoryDownLater,
                         ::testing::Values(LaterQuestionCase{"kvt invitation", "kvt-invitation.eml"},
                                           LaterQuestionCase{"imip request", "imip-request.eml"}),
                         kvt::testing::RowName{});

}  // namespace
}  // namespace kvt::gateway::testing

namespace kvt::gateway::testing {
namespace {

// The event UID the lent store is asked about after imip-request.eml has been converted.
constexpr const char* kRequestUid = "6f1c0e3a-93b4-4d2e-8c11-2f7a5e0b9d41@calendar.example.com";

// A store the caller lends that cannot be used at all.
class BrokenPairs final : public PairingStore {
 public:
  Result<std::optional<std::string>> UidFor(std::string_view) override { return Broken(); }
  Result<std::optional<std::string>> UniqueIdFor(std::string_view) override { return Broken(); }
  Result<std::string> Pair(std::string_view, std::string_view) override { return Broken(); }

 private:
  static Failure Broken() { return Failure{"pairing store", {}, 0, "the server went away"}; }
};

// The settings name no file: what is paired goes to the store the caller lent, and stays there.
TEST_F(GatewayTest, TheStoreTheCallerLendsKeepsThePairs) {
  settings_.trust.trustUnauthenticated = true;
  ical::MemoryUidPairing lent;
  ConversionContext context = Context();
  // The context keeps only a pointer, so the lent store must outlive the Route call.
  context.pairs = &lent;
  const RouteOutcome outcome =
      Route(ReadExample("mail/imip-request.eml"), To({kAnna, kBo}), settings_, context);
  ASSERT_EQ(outcome.reason, RouteReason::kConverted) << outcome.reasonText;
  // The lookup must succeed, and must find a value: the conversion recorded a pair for the
  // request's UID in the lent store.
  const auto paired = lent.UniqueIdFor(kRequestUid);
  ASSERT_TRUE(paired) << paired.failure().reason;
  EXPECT_TRUE(paired->has_value());
}

TEST_F(GatewayTest, AStoreTheCallerLendsThatFailsDefersTheMessage) {
  settings_.trust.trustUnauthenticated = true;
  BrokenPairs lent;
  ConversionContext context = Context();
  context.pairs = &lent;
  const RouteOutcome outcome =
      Route(ReadExample("mail/imip-request.eml"), To({kAnna, kBo}), settings_, context);
  // A failing lent store defers the message. The reason text carries the store's own failure text
  // after a fixed prefix.
  EXPECT_TRUE(outcome.retryLater);
  EXPECT_EQ(ReasonName(outcome.reason), "store-unavailable");
  EXPECT_EQ(outcome.reasonText, "the store cannot be used: the server went away");
}

}  // namespace
}  // namespace kvt::gateway::testing

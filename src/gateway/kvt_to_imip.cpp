// A message carrying a KVT scheduling text: Kalvero users and agents get it as it came, every
// other recipient one iMIP message made by the iCalendar bridge.

#include <strings.h>

#include <map>
#include <set>

#include "gateway/calendar_summary.h"
#include "gateway/converted_mail.h"
#include "gateway/route_context.h"
#include "ical_bridge/ical_text.h"
#include "ical_bridge/kvt_to_ical.h"
#include "kvt_format/failure.h"
#include "kvt_format/keyword_table.h"
#include "kvt_format/kvt_reader.h"

namespace kvt::gateway {
namespace {

struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

// Kalvero users and their agents read the KVT text themselves.
bool ReadsKvt(const DirectoryEntry* entry) {
  return entry != nullptr && (entry->IsKalveroUser() || entry->kalveroAgent);
}

// The name of the message's sender (KVT_SENDER), native characters; empty when it has none.
std::string SenderName(const DecomposedMessage& message) {
  for (const DecomposedField& field : message.fields) {
    if (field.keyword != KVT_SENDER) continue;
    if (const auto* person = std::get_if<PersonValue>(&field.value)) {
      return std::string(person->name.data(), person->name.size());
    }
  }
  return {};
}

// The people the sender addressed by name: display name to address, from From, To and Cc; a
// name given to two addresses is left out.
std::map<std::string, std::string, NoCaseLess> AddressedByName(GMimeMessage* message) {
  std::map<std::string, std::string, NoCaseLess> byName;
  std::set<std::string, NoCaseLess> ambiguous;
  for (const GMimeAddressType type :
       {GMIME_ADDRESS_TYPE_FROM, GMIME_ADDRESS_TYPE_TO, GMIME_ADDRESS_TYPE_CC}) {
    InternetAddressList* list = g_mime_message_get_addresses(message, type);
    const int count = list == nullptr ? 0 : internet_address_list_length(list);
    for (int i = 0; i < count; ++i) {
      InternetAddress* address = internet_address_list_get_address(list, i);
      if (!INTERNET_ADDRESS_IS_MAILBOX(address)) continue;
      const std::string name(TextOf(internet_address_get_name(address)));
      const std::string mail(
          TextOf(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))));
      if (name.empty() || mail.empty()) continue;
      const auto [at, added] = byName.emplace(name, mail);
      if (!added && strcasecmp(at->second.c_str(), mail.c_str()) != 0) ambiguous.insert(name);
    }
  }
  for (const std::string& name : ambiguous) byName.erase(name);
  return byName;
}

// The address book first; for a person it has no address for, the mailbox the sender addressed
// by the person's common name ("Bo Ek" of "Bo Ek/Finance/Acme"), and for the sender (the
// organizer of a request, the replying attendee) the message's From, so that calendar clients
// find their own address among the attendees.
ical::Directory DirectoryOfMessage(const RouteContext& context, std::string senderName) {
  ical::Directory directory = context.people.ForBridge();
  const uint32_t codePage = context.conversion.nativeCodePage;
  auto bookAddress = directory.addressOf;
  directory.addressOf =
      [bookAddress, codePage, byName = AddressedByName(context.message),
       senderName = std::move(senderName),
       fromAddress = context.fromAddress](std::string_view name) -> std::optional<std::string> {
    if (auto address = bookAddress(name)) return address;
    if (!fromAddress.empty() && !senderName.empty() && name.size() == senderName.size() &&
        strncasecmp(name.data(), senderName.data(), name.size()) == 0) {
      return ical::Utf8ToNative(fromAddress, codePage);
    }
    const auto utf8 = ical::NativeToUtf8(name, codePage);
    if (!utf8) return std::nullopt;
    const auto found = byName.find(utf8->substr(0, utf8->find('/')));
    if (found == byName.end()) return std::nullopt;
    return ical::Utf8ToNative(found->second, codePage);
  };
  return directory;
}

}  // namespace

Decision KvtToImip(const RouteContext& context, const SchedulingPart& part) {
  Failure failure;
  MessagePtr message =
      ical::ReadKvtText(part.content, &failure, context.conversion.nativeCodePage);
  MessageRelease release{message};
  if (!message) {
    return NotConverted(
        context, RouteReason::kBadKvt, "the part " + part.fileName + " is no readable KVT text: " + FailureText(failure));
  }
  std::vector<std::string> kalvero;
  std::vector<std::string> outside;
  for (std::size_t i = 0; i < context.envelope.recipients.size(); ++i) {
    (ReadsKvt(context.recipients[i]) ? kalvero : outside).push_back(context.envelope.recipients[i]);
  }
  if (outside.empty()) {
    return NotConverted(context, RouteReason::kEveryoneReadsKvt, "every recipient reads KVT texts");
  }
  if (auto why = FromNotAuthenticated(context)) {
    return NotConverted(context, RouteReason::kSenderNotAuthenticated, *why);
  }
  // A name the book has no address for is the From's when the book gives the From to nobody
  // else: the iMIP message names the From in its place.
  if (auto why = NotTheSpeaker(context, *message)) {
    // An address the directory could not give proves nothing either way.
    if (DirectoryFailed(context)) return std::nullopt;
    return NotConverted(context, RouteReason::kNotTheSpeaker, *why);
  }
  std::optional<BridgeRun> run = StartBridge(context);
  if (!run) return std::nullopt;
  ical::BridgeSettings& bridge = run->settings;
  bridge.directory = DirectoryOfMessage(context, SenderName(*message));
  // Internal servers and paths stay inside; the book gives them back to whoever reads it.
  bridge.forOutsideRecipients = true;
  const ical::IcsOutcome ics = ical::KvtToIcs(*message, bridge, *run->store);
  for (const std::string& warning : ics.warnings) context.log.push_back("to-ics: " + warning);
  if (StoreFailed(context, *run) || DirectoryFailed(context)) return std::nullopt;
  if (!ics.text) {
    return NotConverted(context, RouteReason::kBadKvt,
                        "to-ics refused the KVT text: " + FailureText(ics.failure));
  }
  const auto& summary = ics.summary;
  if (!summary) {
    return NotConverted(context, RouteReason::kNotWritable, "the iCalendar text made holds no meeting");
  }
  const std::string_view originalSubject = TextOf(g_mime_message_get_subject(context.message));
  const std::string messageId = ConvertedMessageId(context.originalKey, context.message, outside, "imip");
  auto imip = StartConvertedMessage(
      context.message, originalSubject.empty() ? SubjectOf(*summary) : originalSubject, messageId,
      GatewayMarkName(context.settings), ical::Now(context.conversion.clock));
  // The people the sender addressed, as the sender wrote them.
  for (const GMimeAddressType type : {GMIME_ADDRESS_TYPE_TO, GMIME_ADDRESS_TYPE_CC}) {
    InternetAddressList* addressed = g_mime_message_get_addresses(context.message, type);
    if (addressed != nullptr && internet_address_list_length(addressed) > 0) {
      internet_address_list_append(g_mime_message_get_addresses(imip.get(), type), addressed);
    }
  }
  auto body = ImipBody(PlainTextOf(*summary), *ics.text, summary->method, messageId);
  g_mime_message_set_mime_part(imip.get(), body.get());
  Converted(context, "KVT text " + part.fileName + " as iMIP " + summary->method +
                         " to " + Joined(outside) +
                         (kalvero.empty() ? "" : "; as it came to " + Joined(kalvero)));
  std::vector<Delivery> deliveries;
  if (!kalvero.empty()) deliveries.push_back({kalvero, false, {}});  // Route adds the original
  deliveries.push_back({outside, true, ToRfc5322(GMIME_OBJECT(imip.get())), Direction::kKvtToImip,
                        summary->method, {}});
  return deliveries;
}

}  // namespace kvt::gateway

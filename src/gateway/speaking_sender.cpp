/*
 * Finds the person a decomposed message speaks as and checks that the From address belongs to that
 * person. SpeakerOf picks the name: an answer's sender, or else the one chair shared by the items'
 * event unique ids. SpeakerAddress resolves that name through the bridge's directory, and
 * FromSpeaksAs compares the result with the From. NotTheSpeaker runs these steps in that order for
 * the router, returning a reason on failure and adding a log line on success.
 */
#include "gateway/speaking_sender.h"

#include <strings.h>

#include "gateway/route_context.h"
#include "ical_bridge/carrier_context.h"
#include "ical_bridge/person_properties.h"
#include "kvt_format/keyword_table.h"
#include "kvt_format/message_types.h"

namespace kvt::gateway {
namespace {

// A resolved address must carry this prefix before it can be compared with a mail address.
constexpr std::string_view kMailto = "mailto:";

}  // namespace

std::optional<Speaker> SpeakerOf(const DecomposedMessage& message) {
  if (IsAnswerType(message.type)) {
    for (const DecomposedField& field : message.fields) {
      // The first sender field decides: if its value is not a person or has no name, the search
      // ends with nothing, and later sender fields are not examined.
      if (field.keyword != KVT_SENDER) continue;
      const auto* person = std::get_if<PersonValue>(&field.value);
      if (person == nullptr || person->name.empty()) return std::nullopt;
      return Speaker{std::string(person->name.data(), person->name.size()), "sender"};
    }
    return std::nullopt;
  }
  // Every item names its meeting; the chairs must agree, or the text speaks for several people.
  std::optional<Speaker> chair;
  // All unique-id fields of all items are checked, and chair names are compared exactly. An empty
  // chair, or two chairs that differ even only in letter case, gives none. When there is no
  // unique-id field at all, chair stays empty and none is returned.
  for (const ItemRef& item : message.items) {
    for (const DecomposedField& field : item->fields) {
      if (field.keyword != KVT_EVENTUNIQUEID) continue;
      const auto* id = std::get_if<EventUniqueId>(&field.value);
      if (id == nullptr || id->chair.empty()) return std::nullopt;
      std::string name(id->chair.data(), id->chair.size());
      if (chair && chair->name != name) return std::nullopt;
      chair = Speaker{std::move(name), "chair"};
    }
  }
  return chair;
}

std::string SpeakerAddress(const DecomposedMessage& message, std::string_view name,
                           const ical::Directory& directory) {
  ical::CarrierContext context;
  context.directory = &directory;
  // The message's code page is passed only when it differs from the native one; otherwise 0 is
  // passed.
  context.codePage = message.codePage == message.nativeCodePage ? 0 : message.codePage;
  return ical::AddressOfName(name, context).value_or("");
}

bool FromSpeaksAs(const DecomposedMessage& message, std::string_view name,
                  std::string_view fromAddress, const ical::Directory& directory) {
  if (fromAddress.empty()) return false;
  const std::string address = SpeakerAddress(message, name, directory);
  if (address.size() > kMailto.size() &&
      strncasecmp(address.data(), kMailto.data(), kMailto.size()) == 0) {
    const std::string_view mail = std::string_view(address).substr(kMailto.size());
    return mail.size() == fromAddress.size() &&
           strncasecmp(mail.data(), fromAddress.data(), mail.size()) == 0;
  }
  return false;
}

std::optional<std::string> NotTheSpeaker(const RouteContext& context,
                                         const DecomposedMessage& message) {
  const auto speaker = SpeakerOf(message);
  if (!speaker) return std::string("the rule: the text names no one it speaks as");
  const ical::Directory& directory = context.people.ForBridge();
  if (!FromSpeaksAs(message, speaker->name, context.fromAddress, directory)) {
    // The address is resolved again only so that it can be shown in the reason.
    const std::string address = SpeakerAddress(message, speaker->name, directory);
    return "the rule: the From " + context.fromAddress + " is not the " + speaker->role + " " +
           speaker->name + " (" + (address.empty() ? std::string("no address") : address) +
           ") the text speaks as";
  }
  // This is reached only when the From is the speaker; returning nullopt tells the caller that the
  // rule holds.
  context.log.push_back("the text speaks as the From, the " + speaker->role + " " +
                        speaker->name);
  return std::nullopt;
}

}  // namespace kvt::gateway

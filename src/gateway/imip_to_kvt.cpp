// A message carrying an iMIP part: its Kalvero recipients are taken off it and one mail with the
// KVT text from the iCalendar bridge goes to their Kalvero agents, found from the directory's
// entries of the users; everyone else gets it as it came.

#include <algorithm>
#include <variant>

#include "gateway/agent_routing.h"
#include "gateway/calendar_summary.h"
#include "gateway/converted_mail.h"
#include "gateway/route_context.h"
#include "gateway/sender_trust.h"
#include "ical_bridge/calendar_reading.h"
#include "ical_bridge/ical_to_kvt.h"
#include "kvt_format/failure.h"
#include "kvt_format/kvt_writer.h"
#include "platform/platform_registry.h"

namespace kvt::gateway {
namespace {

// The name the module gives the attached text, as its own scheduling mail does.
constexpr std::string_view kAttachmentName = "c:kalbook.kvt";

// Who may send a message of this method: the organizer of a request or a cancellation; an
// attendee of a reply or a counter-proposal.
bool SentByOrganizer(std::string_view method) {
  return method == "REQUEST" || method == "CANCEL";
}

// The methods the bridge has no KVT message for: never converted, whoever sends them.
bool NeverConverted(std::string_view method) {
  return method == "REFRESH" || method == "ADD" || method == "DECLINECOUNTER";
}

// Whether the From is the organizer (or an attendee, by the method) of every event.
bool FromIsTheSender(const std::string& icsText, std::string_view method,
                     std::string_view fromAddress) {
  const auto events = ical::EventPeople(icsText, SentByOrganizer(method));
  if (!events || events->empty()) return false;
  return std::all_of(events->begin(), events->end(), [&](const std::vector<std::string>& people) {
    return std::any_of(people.begin(), people.end(),
                       [&](const std::string& address) { return SameAddress(address, fromAddress); });
  });
}

// Why the sender cannot be believed; none when it can.
std::optional<Why> Untrusted(const RouteContext& context, const SchedulingPart& part) {
  // The bridge converts what the calendar says; the checks below go by the part's method.
  if (part.contentMethod != part.method) {
    return Why{RouteReason::kMethodMismatch,
               "the part's method " + part.method + " is not the calendar's METHOD " +
                   (part.contentMethod.empty() ? std::string("(none)") : part.contentMethod)};
  }
  if (NeverConverted(part.method)) {
    return Why{RouteReason::kMethodNeverConverted,
               "the rule: a " + part.method + " is never converted"};
  }
  if (context.fromAddress.empty()) {
    return Why{RouteReason::kSenderNotAuthenticated, "the From is not one mail address"};
  }
  if (!FromIsTheSender(part.content, part.method, context.fromAddress)) {
    return Why{RouteReason::kFromNotInCalendar,
               std::string("the From ") + context.fromAddress + " is not the " +
                   (SentByOrganizer(part.method) ? "ORGANIZER" : "replying ATTENDEE") +
                   " of the " + part.method};
  }
  if (auto why = FromNotAuthenticated(context)) {
    return Why{RouteReason::kSenderNotAuthenticated, std::move(*why)};
  }
  return std::nullopt;
}

struct Agent {
  std::string name;  // abbreviated
  std::string address;
};

// The agents' own addresses, asked of the directory at once; a reason when one has none or the
// directory cannot answer.
std::variant<std::vector<Agent>, Why> AgentAddresses(const Directory& directory,
                                                      const std::vector<std::string>& agents) {
  std::vector<DirectoryQuery> questions;
  for (const std::string& agent : agents) questions.push_back({LookupBy::kName, agent});
  const std::vector<DirectoryAnswer> answers = directory.Find(questions);
  std::vector<Agent> found;
  for (std::size_t i = 0; i < agents.size(); ++i) {
    if (i >= answers.size() || answers[i].unavailable()) {
      return Why{RouteReason::kDirectoryUnavailable,
                 "the directory cannot answer: " +
                     (i < answers.size() ? answers[i].why : std::string("no answer"))};
    }
    const std::string abbreviated =
        platform::detail::AbbreviatedForm(agents[i]).value_or(agents[i]);
    const std::string_view address =
        answers[i].found() ? answers[i].entries.front().Item(items::kInternetAddress) : "";
    if (address.empty()) {
      return Why{RouteReason::kAgentWithoutAddress,
                 "the Kalvero agent " + abbreviated + " has no InternetAddress in the address book"};
    }
    found.push_back({abbreviated, std::string(address)});
  }
  return found;
}

}  // namespace

Decision ImipToKvt(const RouteContext& context, const SchedulingPart& part) {
  std::vector<std::string> kalvero;  // envelope recipients who are Kalvero users
  std::vector<const DirectoryEntry*> users;  // their entries
  std::vector<std::string> others;
  for (std::size_t i = 0; i < context.envelope.recipients.size(); ++i) {
    const std::string& recipient = context.envelope.recipients[i];
    const DirectoryEntry* entry = context.recipients[i];
    if (entry != nullptr && entry->IsKalveroUser() && !entry->names.empty()) {
      kalvero.push_back(recipient);
      users.push_back(entry);
    } else {
      others.push_back(recipient);
    }
  }
  if (kalvero.empty()) {
    return NotConverted(context, RouteReason::kNoKalveroRecipient, "no recipient is a Kalvero user");
  }
  if (auto why = Untrusted(context, part)) return NotConverted(context, *why);
  std::optional<BridgeRun> run = StartBridge(context);
  if (!run) return std::nullopt;
  ical::BridgeSettings& bridge = run->settings;
  bridge.directory = context.people.ForBridge();
  // The one who answers is the authenticated From, never an ATTENDEE by its place.
  const bool answers = !SentByOrganizer(part.method);
  if (answers) bridge.answeringAddress = context.fromAddress;
  ical::KvtOutcome read = ical::IcsToKvt(part.content, bridge, *run->store);
  MessageRelease release{read.message};
  for (const std::string& warning : read.warnings) context.log.push_back("from-ics: " + warning);
  if (StoreFailed(context, *run) || DirectoryFailed(context)) return std::nullopt;
  if (!read.message) {
    return NotConverted(context, RouteReason::kIcalRefused,
                        "from-ics refused the iCalendar text: " + FailureText(read.failure));
  }
  // A request or cancellation speaks as the chair its unique id names (the one a kvt- UID names,
  // or the organiser the store paired with a foreign UID); an answer as the attendee of the From.
  if (auto why = NotTheSpeaker(context, *read.message)) {
    // An address the directory could not give proves nothing either way.
    if (DirectoryFailed(context)) return std::nullopt;
    return NotConverted(context, RouteReason::kNotTheSpeaker, *why);
  }
  Failure failure;
  auto routing =
      RouteToAgents(users, *read.message, context.conversion.nativeCodePage, failure);
  if (!routing) return NotConverted(context, RouteReason::kNotRoutable, FailureText(failure));
  // The lines of the users found come last, where the module's own lines always stood.
  context.trailingLog = std::move(routing->log);
  auto found = AgentAddresses(context.directory, routing->agents);
  if (const Why* why = std::get_if<Why>(&found)) {
    if (why->reason == RouteReason::kDirectoryUnavailable) {
      return TryLater(context, why->reason, why->text);
    }
    return NotConverted(context, *why);
  }
  const auto* agents = std::get_if<std::vector<Agent>>(&found);
  auto kvtText = KvtComposeKvt(*read.message);
  if (!kvtText) {
    return NotConverted(context, RouteReason::kNotWritable,
                        "the message cannot be written as KVT text");
  }
  const auto& summary = read.summary;
  const std::string_view originalSubject = TextOf(g_mime_message_get_subject(context.message));
  std::vector<std::string> agentAddresses;
  for (const Agent& agent : *agents) agentAddresses.push_back(agent.address);
  const std::string messageId =
      ConvertedMessageId(context.originalKey, context.message, agentAddresses, "kvt");
  auto mail = StartConvertedMessage(context.message,
                                    !originalSubject.empty() ? std::string(originalSubject)
                                    : summary                ? SubjectOf(*summary)
                                                             : std::string("Calendar message"),
                                    messageId, GatewayMarkName(context.settings),
                                    ical::Now(context.conversion.clock));
  for (const Agent& agent : *agents) {
    g_mime_message_add_mailbox(mail.get(), GMIME_ADDRESS_TYPE_TO, agent.name.c_str(),
                               agent.address.c_str());
  }
  std::string text = "A calendar message for " + Joined(kalvero) + ", attached for Kalvero as " +
                     std::string(kAttachmentName) + ".\n";
  if (summary) text = MeetingText(*summary) + "\n" + text;
  auto body = KvtBody(text, *kvtText, kAttachmentName, messageId);
  g_mime_message_set_mime_part(mail.get(), body.get());
  Converted(context, "iMIP " + part.method + " as KVT text " +
                         std::string(kAttachmentName) + " to Kalvero agents " +
                         Joined(agentAddresses) + " for " + Joined(kalvero) +
                         (others.empty() ? "" : "; as it came to " + Joined(others)));
  std::vector<Delivery> deliveries;
  if (!others.empty()) deliveries.push_back({others, false, {}});  // Route adds the original
  deliveries.push_back({agentAddresses, true, ToRfc5322(GMIME_OBJECT(mail.get())),
                        Direction::kImipToKvt, part.method, kalvero});
  return deliveries;
}

}  // namespace kvt::gateway

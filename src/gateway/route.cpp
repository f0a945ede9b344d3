/*
 * Decides, for one message, which envelope recipients get it as it came and which get it
 * converted. Route and RouteTaking call Decided, which runs Decide inside a try, applies observe
 * mode and prefixes the log. Decide reads the MIME, passes on own-marked, spam and non-scheduling
 * mail, asks the directory once, then builds a RouteContext whose references point into its locals
 * and the outcome. KvtToImip or ImipToKvt then report back through NotConverted, TryLater and
 * Converted, which write the reason, its words and the log through those references. Unconverted
 * deliveries stay empty until Route or RouteTaking put the original's bytes in.
 */
#include "gateway/route.h"

#include <strings.h>

#include <exception>
#include <stdexcept>

#include "gateway/context_pairs.h"
#include "gateway/converted_mail.h"
#include "gateway/kept_bridge_store.h"
#include "gateway/lookup_only_pairing.h"
#include "gateway/message_directory.h"
#include "gateway/mime_reading.h"
#include "gateway/route_context.h"
#include "gateway/sender_trust.h"
#include "ical_bridge/bridge.h"
#include "ical_bridge/memory_uid_pairing.h"

namespace kvt::gateway {
namespace {

// The sizes are compared first, so strncasecmp reads no further than either view and needs no
// terminating NUL: "YES" and "yes" match, "YES" and "YESS" do not.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Every header of that name, matched without regard to case, in the order the message carries
// them; empty when there is none, so a repeated header yields each of its values.
std::vector<std::string> HeaderValues(GMimeMessage* message, const char* name) {
  std::vector<std::string> values;
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
  const int count = g_mime_header_list_get_count(headers);
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    if (strcasecmp(g_mime_header_get_name(header), name) == 0) {
      values.emplace_back(TextOf(g_mime_header_get_value(header)));
    }
  }
  return values;
}

// Only spaces, tabs, CR and LF are stripped, at both ends: " YES\r\n" gives first 1 and last 3, so
// a length of 3 and "YES"; an all-blank text gives an empty string.
std::string Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// Empty when From is absent, holds zero or several addresses, or its one address is a group;
// NotConverted then names "an unknown sender" and FromNotAuthenticated refuses.
std::string OneFromAddress(GMimeMessage* message) {
  InternetAddressList* from = g_mime_message_get_from(message);
  if (from == nullptr || internet_address_list_length(from) != 1) return {};
  InternetAddress* address = internet_address_list_get_address(from, 0);
  if (!INTERNET_ADDRESS_IS_MAILBOX(address)) return {};
  return std::string(TextOf(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))));
}

// The original's bytes are put in by Route, once the decision is made.
std::vector<Delivery> AsItCame(std::string_view, const Envelope& envelope) {
  // One unconverted delivery to all envelope recipients, with the message left empty.
  return {{envelope.recipients, false, {}}};
}

// Every question a message puts to the directory, asked in one round trip: each envelope
// recipient by address, then the SMTP AUTH login.
std::vector<DirectoryQuery> DirectoryQuestions(const Envelope& envelope) {
  std::vector<DirectoryQuery> questions;
  for (const std::string& recipient : envelope.recipients) {
    // Recipients come first, in envelope order: TakeAnswers matches answers to questions by index
    // alone.
    questions.push_back({LookupBy::kAddress, recipient});
  }
  // A login is asked about only when there is one; TakeAnswers counts it the same way.
  if (!envelope.saslLogin.empty()) questions.push_back({LookupBy::kLogin, envelope.saslLogin});
  return questions;
}

// The answers to DirectoryQuestions put into the context (which then points into them); why
// not, when the directory could not answer one.
std::optional<std::string> TakeAnswers(const std::vector<DirectoryAnswer>& answers,
                                       RouteContext& context) {
  const std::size_t recipients = context.envelope.recipients.size();
  // With three recipients and a login, four answers are expected; any other count refuses the
  // whole batch.
  const std::size_t asked = recipients + (context.envelope.saslLogin.empty() ? 0 : 1);
  if (answers.size() != asked) return "it gave no answer to every question";
  for (std::size_t i = 0; i < asked; ++i) {
    // The first unavailable answer ends the reading; entries taken before it stay in the context,
    // but the caller then only waits.
    if (answers[i].unavailable()) return answers[i].why;
    if (i < recipients) {
      // Of several entries for one address, only the first is taken; an address not found is a
      // null entry.
      const DirectoryEntry* entry = answers[i].found() ? &answers[i].entries.front() : nullptr;
      context.recipients.push_back(entry);
      // An unknown recipient, and one whose entry has names, is made known to the message's
      // directory; an entry found without names is not.
      if (entry == nullptr || !entry->names.empty()) {
        context.people.Know(context.envelope.recipients[i], entry);
      }
      continue;
    }
    // Every entry of the login answer gives its internet address, blank ones skipped;
    // FromNotAuthenticated matches the From against these.
    for (const DirectoryEntry& login : answers[i].entries) {
      const std::string_view address = login.Item(items::kInternetAddress);
      if (!address.empty()) context.loginAddresses.emplace_back(address);
    }
  }
  return std::nullopt;
}

// The decision, its reasons in log (lines without the queue id).
std::vector<Delivery> Decide(std::string_view rfc5322, const Envelope& envelope,
                             const GatewaySettings& settings, const ConversionContext& conversion,
                             std::vector<std::string>& log, RouteOutcome& outcome) {
  // Sets the reason and its words, logs the line and gives the message as it came; retryLater is
  // left as it is.
  const auto passedOn = [&](RouteReason reason, std::string text, std::string line) {
    outcome.reason = reason;
    outcome.reasonText = std::move(text);
    log.push_back(std::move(line));
    return AsItCame(rfc5322, envelope);
  };
  ReadMail read = ReadMailMessage(rfc5322, settings.bounds);
  if (!read.message) {
    // Here originalKey stays empty, since nothing of the message was read.
    return passedOn(read.pastBound ? RouteReason::kPastBound : RouteReason::kUnreadable,
                    read.refusal, "not converted: " + read.refusal + "; delivered as it came");
  }
  // Taken before every check, so messages passed on below carry the key too.
  outcome.originalKey = OriginalKey(read.message.get(), rfc5322);
  const std::string markName(kConvertedHeader);
  // Any one of several mark headers passes the message on; other gateways' marks do not.
  for (const std::string& mark : HeaderValues(read.message.get(), markName.c_str())) {
    if (IsOwnMark(mark, GatewayMarkName(settings))) {
      std::string text = "converted by this gateway (" + GatewayMarkName(settings) + ") already";
      return passedOn(RouteReason::kOwnMark, text, "passed on: " + text);
    }
  }
  if (!settings.spamHeader.empty()) {
    for (const std::string& value : HeaderValues(read.message.get(), settings.spamHeader.c_str())) {
      // Both sides are trimmed and compared without case, so "  yes " matches "YES".
      if (EqualNoCase(Trimmed(value), Trimmed(settings.spamValue))) {
        std::string text = "marked as spam (" + settings.spamHeader + ": " + Trimmed(value) + ")";
        return passedOn(RouteReason::kSpam, text, "passed on: " + text);
      }
    }
  }
  // Checked before the directory is asked, so ordinary mail never costs a directory round trip.
  if (read.part.kind == SchedulingKind::kNone) {
    return passedOn(RouteReason::kNotScheduling, "no scheduling part",
                    "passed on: no scheduling part");
  }
  // Thrown, then caught in Decided: the message goes as it came with reason kFailed.
  if (!conversion.directory) throw std::invalid_argument("the conversion has no directory");
  const std::vector<DirectoryQuery> questions = DirectoryQuestions(envelope);
  const std::vector<DirectoryAnswer> answers = conversion.directory->Find(questions);
  MessageDirectory people(*conversion.directory, conversion.nativeCodePage);
  std::vector<std::string> trailingLog;
  // The context must not outlive this call: it refers to people, trailingLog and the outcome's
  // fields; recipients and loginAddresses start empty and are filled by TakeAnswers.
  RouteContext context{rfc5322,
                       read.message.get(),
                       envelope,
                       settings,
                       conversion,
                       *conversion.directory,
                       people,
                       {},
                       {},
                       OneFromAddress(read.message.get()),
                       log,
                       trailingLog,
                       outcome.retryLater,
                       outcome.originalKey,
                       outcome.reason,
                       outcome.reasonText};
  if (auto why = TakeAnswers(answers, context)) {
    TryLater(context, RouteReason::kDirectoryUnavailable, "the directory cannot answer: " + *why);
    return {};
  }
  // kKvt goes to KvtToImip; every other kind left here (kNone returned above) goes to ImipToKvt.
  Decision decision = read.part.kind == SchedulingKind::kKvt ? KvtToImip(context, read.part)
                                                             : ImipToKvt(context, read.part);
  // The trailing lines follow the direction's own lines, even when the message is to wait.
  for (std::string& line : trailingLog) log.push_back(std::move(line));
  // A wait set anywhere in the direction outweighs any deliveries it returned.
  if (outcome.retryLater) return {};
  return decision ? std::move(*decision) : AsItCame(rfc5322, envelope);
}

}  // namespace

// The context is const but its log, reason and reasonText are references, so the outcome changes
// through it; the nullopt lets a caller return this as an empty Decision or BridgeRun.
std::nullopt_t NotConverted(const RouteContext& context, RouteReason reason, std::string_view text) {
  context.reason = reason;
  context.reasonText = text;
  context.log.push_back(
      "not converted (from " +
      (context.fromAddress.empty() ? std::string("an unknown sender") : context.fromAddress) +
      "): " + std::string(text) + "; delivered as it came");
  return std::nullopt;
}

std::nullopt_t NotConverted(const RouteContext& context, const Why& why) {
  return NotConverted(context, why.reason, why.text);
}

std::nullopt_t TryLater(const RouteContext& context, RouteReason reason, std::string_view text) {
  context.retryLater = true;
  context.reason = reason;
  context.reasonText = text;
  context.log.push_back("try again later: " + std::string(text));
  return std::nullopt;
}

// The log line is built before the text is moved into reasonText; the other order would log an
// emptied string.
void Converted(const RouteContext& context, std::string text) {
  context.reason = RouteReason::kConverted;
  context.log.push_back("converted: " + text);
  context.reasonText = std::move(text);
}

std::optional<std::string> FromNotAuthenticated(const RouteContext& context) {
  // Refused before any header is read, as no single mailbox can be proven.
  if (context.fromAddress.empty()) return "the From is not one mail address";
  const SenderAuthentication check = AuthenticateFrom(
      context.fromAddress, HeaderValues(context.message, "Authentication-Results"),
      context.envelope, context.settings.trust, context.loginAddresses);
  if (!check.authenticated) return "the From is not authenticated: " + check.how;
  context.log.push_back("sender " + context.fromAddress + " authenticated: " + check.how);
  return std::nullopt;
}

namespace {

// Whether the settings' list of senders and domains lets the From be converted.
bool SenderAllowed(const GatewaySettings& settings, std::string_view fromAddress) {
  // An empty list lets every sender through.
  if (settings.convertOnly.empty()) return true;
  const std::string domain = DomainOf(fromAddress);
  for (std::string_view allowed : settings.convertOnly) {
    if (allowed.starts_with('@')) allowed.remove_prefix(1);
    const bool address = allowed.find('@') != std::string_view::npos;
    // "@acme.example" loses its "@" and is compared, case aside, with the From's domain as
    // DomainOf gives it; an entry still holding "@" is compared as a whole address with
    // SameAddress.
    if (address ? SameAddress(allowed, fromAddress) : EqualNoCase(allowed, domain)) return true;
  }
  return false;
}

// The store the caller lent, else the settings' file: each thread that decides keeps its own
// connection to it, so that decisions on several threads never share one.
std::unique_ptr<ical::UidPairing> OpenStore(const RouteContext& context, std::string& error) {
  if (context.conversion.pairs != nullptr) {
    // A lent store is wrapped anew on each call.
    return std::make_unique<ContextPairs>(*context.conversion.pairs);
  }
  const GatewaySettings& settings = context.settings;
  // No path: pairs live in memory for this call only.
  if (settings.storePath.empty()) return std::make_unique<ical::MemoryUidPairing>();
  if (settings.storeForLookupsOnly) {
    // Open may give null, with the cause in error, which StartBridge turns into a wait.
    return LookupOnlyPairing::Open(settings.storePath, error);
  }
  // One kept store per thread, lent on each call, so threads never share a connection.
  thread_local KeptBridgeStore kept;
  return kept.Lend(settings.storePath, error, settings.keepPairsDays);
}

}  // namespace

std::optional<BridgeRun> StartBridge(const RouteContext& context) {
  // The sender is checked before the store is opened, so a refused sender never touches it.
  if (!SenderAllowed(context.settings, context.fromAddress)) {
    return NotConverted(context, RouteReason::kNotAllowedSender,
                        "the sender is not in the list of senders to convert");
  }
  std::string error;
  BridgeRun run{OpenStore(context, error), {}};
  if (!run.store) {
    return TryLater(context, RouteReason::kStoreUnavailable, "the store cannot be used: " + error);
  }
  // Zone and clock come from the call's context; the directory is added by the caller.
  run.settings.timeZone = context.conversion.timeZone;
  run.settings.clock = context.conversion.clock;
  return run;
}

bool StoreFailed(const RouteContext& context, const BridgeRun& run) {
  const std::optional<std::string> failure = run.store->StoreFailure();
  if (!failure) return false;
  TryLater(context, RouteReason::kStoreUnavailable, "the store cannot be used: " + *failure);
  return true;
}

bool DirectoryFailed(const RouteContext& context) {
  const std::optional<std::string>& why = context.people.Unavailable();
  if (!why) return false;
  TryLater(context, RouteReason::kDirectoryUnavailable, "the directory cannot answer: " + *why);
  return true;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string joined;
  // The separator goes only between items: {"a", "b"} gives "a, b", an empty list "".
  for (const std::string& item : items) joined += (joined.empty() ? "" : ", ") + item;
  return joined;
}

namespace {

// The decision, its deliveries as it came still without the original's bytes.
RouteOutcome Decided(std::string_view rfc5322, const Envelope& envelope,
                     const GatewaySettings& settings, const ConversionContext& conversion) {
  RouteOutcome outcome;
  std::vector<std::string> lines;
  try {
    outcome.deliveries = Decide(rfc5322, envelope, settings, conversion, lines, outcome);
  } catch (const std::exception& e) {
    lines.push_back(std::string("not converted: ") + e.what() + "; delivered as it came");
    outcome.deliveries = AsItCame(rfc5322, envelope);
    // Reset because the throw may follow a TryLater: a failed decision always goes on as it came.
    outcome.retryLater = false;
    outcome.reason = RouteReason::kFailed;
    outcome.reasonText = e.what();
  }
  // Anything but a single unconverted delivery (a wait, a conversion, a split) becomes the
  // original to everyone; reason and its words stay as what would have been done, and observed is
  // set only then.
  if (settings.observe && (outcome.retryLater || outcome.deliveries.size() != 1 ||
                           outcome.deliveries[0].converted)) {
    outcome.retryLater = false;
    outcome.observed = true;
    lines.push_back("observe mode: delivered as it came instead");
    outcome.deliveries = AsItCame(rfc5322, envelope);
  }
  // The queue id is put on here only, so every function above logs without it.
  const std::string prefix = envelope.queueId.empty() ? "" : envelope.queueId + ": ";
  for (std::string& line : lines) outcome.log.push_back(prefix + line);
  return outcome;
}

}  // namespace

RouteOutcome Route(std::string_view rfc5322, const Envelope& envelope,
                   const GatewaySettings& settings, const ConversionContext& context) {
  RouteOutcome outcome = Decided(rfc5322, envelope, settings, context);
  for (Delivery& delivery : outcome.deliveries) {
    // Only empty unconverted deliveries get the copy; a delivery already holding a message keeps
    // it.
    if (!delivery.converted && delivery.message.empty()) delivery.message = std::string(rfc5322);
  }
  return outcome;
}

RouteOutcome RouteTaking(std::string rfc5322, const Envelope& envelope,
                         const GatewaySettings& settings, const ConversionContext& context) {
  // Decided sees the string through a view, before any move.
  RouteOutcome outcome = Decided(rfc5322, envelope, settings, context);
  Delivery* first = nullptr;
  for (Delivery& delivery : outcome.deliveries) {
    if (delivery.converted || !delivery.message.empty()) continue;
    if (first == nullptr) {
      first = &delivery;
    } else {
      // Later deliveries are copied inside the loop, before the move below, so every copy is taken
      // from the intact string.
      delivery.message = rfc5322;
    }
  }
  // The first empty unconverted delivery takes the message itself, so one delivery as it came
  // costs no copy.
  if (first != nullptr) first->message = std::move(rfc5322);
  return outcome;
}

void InitialiseForThreads() {
  // Both libraries are set up before any thread decides, so decisions do not race on their
  // process-wide state.
  EnsureGMime();
  ical::InitialiseOnce();
}

std::string GatewayMarkName(const GatewaySettings& settings) {
  // The name chosen first, else the authserv-id, else "kvtgate": the result is never empty.
  if (!settings.gatewayName.empty()) return settings.gatewayName;
  if (!settings.trust.authservId.empty()) return settings.trust.authservId;
  return "kvtgate";
}

std::string_view ReasonName(RouteReason reason) {
  switch (reason) {
    case RouteReason::kConverted: return "converted";
    case RouteReason::kUnreadable: return "unreadable";
    case RouteReason::kPastBound: return "past-bound";
    case RouteReason::kOwnMark: return "own-mark";
    case RouteReason::kSpam: return "spam";
    case RouteReason::kNotScheduling: return "not-scheduling";
    case RouteReason::kNoKalveroRecipient: return "no-kalvero-recipient";
    case RouteReason::kEveryoneReadsKvt: return "everyone-reads-kvt";
    case RouteReason::kBadKvt: return "bad-kvt";
    case RouteReason::kIcalRefused: return "ical-refused";
    case RouteReason::kMethodMismatch: return "method-mismatch";
    case RouteReason::kMethodNeverConverted: return "method-never-converted";
    case RouteReason::kFromNotInCalendar: return "from-not-in-calendar";
    case RouteReason::kSenderNotAuthenticated: return "sender-not-authenticated";
    case RouteReason::kNotTheSpeaker: return "not-the-speaker";
    case RouteReason::kNotAllowedSender: return "not-allowed-sender";
    case RouteReason::kAgentWithoutAddress: return "agent-without-address";
    case RouteReason::kNotRoutable: return "not-routable";
    case RouteReason::kNotWritable: return "not-writable";
    case RouteReason::kStoreUnavailable: return "store-unavailable";
    case RouteReason::kDirectoryUnavailable: return "directory-unavailable";
    case RouteReason::kFailed: return "failed";
  }
  // Reached only by a value outside the enumerators, which is named as a failure.
  return "failed";
}

bool IsOwnMark(std::string_view value, std::string_view gatewayName) {
  // An empty gateway name matches no mark.
  return !gatewayName.empty() && EqualNoCase(Trimmed(value), gatewayName);
}

bool MayNeedConversion(std::string_view contentType, std::string_view contentDisposition) {
  EnsureGMime();
  // With no Content-Type, only the disposition is looked at.
  if (!contentType.empty()) {
    GObjectPtr<GMimeContentType> type(
        g_mime_content_type_parse(nullptr, std::string(contentType).c_str()));
    if (type == nullptr) return true;  // what cannot be read is looked at whole
    // Any multipart subtype may hold a scheduling part, so it is looked at whole.
    if (g_mime_content_type_is_type(type.get(), "multipart", "*") ||
        g_mime_content_type_is_type(type.get(), "text", "calendar") ||
        g_mime_content_type_is_type(type.get(), "application", "ics") ||
        IsKvtFileName(TextOf(g_mime_content_type_get_parameter(type.get(), "name")))) {
      return true;
    }
  }
  // A content type that parses but matches nothing still has its disposition checked; no
  // disposition means nothing to convert.
  if (contentDisposition.empty()) return false;
  GObjectPtr<GMimeContentDisposition> disposition(
      g_mime_content_disposition_parse(nullptr, std::string(contentDisposition).c_str()));
  // An unparseable disposition is taken as possibly convertible, as an unparseable type is above.
  return disposition == nullptr || IsKvtFileName(TextOf(g_mime_content_disposition_get_parameter(
                                       disposition.get(), "filename")));
}

}  // namespace kvt::gateway

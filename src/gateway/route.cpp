#include "gateway/route.h"

#include <strings.h>

#include <exception>
#include <mutex>

#include "gateway/converted_mail.h"
#include "gateway/gateway_lock.h"
#include "gateway/kalvero_book.h"
#include "gateway/kept_bridge_store.h"
#include "gateway/lookup_only_pairing.h"
#include "gateway/mime_reading.h"
#include "gateway/route_context.h"
#include "gateway/sender_trust.h"
#include "host_access/server_log.h"
#include "ical_bridge/memory_uid_pairing.h"
#include "platform/velto_api.h"

namespace kvt::gateway {
namespace {

// Outcomes only: the Kalvero users that screening finds.
constexpr int32_t kModuleLogLevel = 1;

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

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

std::string Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

std::string OneFromAddress(GMimeMessage* message) {
  InternetAddressList* from = g_mime_message_get_from(message);
  if (from == nullptr || internet_address_list_length(from) != 1) return {};
  InternetAddress* address = internet_address_list_get_address(from, 0);
  if (!INTERNET_ADDRESS_IS_MAILBOX(address)) return {};
  return std::string(TextOf(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))));
}

// The original's bytes are put in by Route, once the decision is made.
std::vector<Delivery> AsItCame(std::string_view, const Envelope& envelope) {
  return {{envelope.recipients, false, {}}};
}

// The decision, its reasons in log (lines without the queue id).
std::vector<Delivery> Decide(std::string_view rfc5322, const Envelope& envelope,
                             const GatewaySettings& settings, std::vector<std::string>& log,
                             std::string& originalKey, bool& retryLater) {
  ReadMail read = ReadMailMessage(rfc5322, settings.bounds);
  if (!read.message) {
    log.push_back("not converted: " + read.refusal + "; delivered as it came");
    return AsItCame(rfc5322, envelope);
  }
  originalKey = OriginalKey(read.message.get(), rfc5322);
  const std::string markName(kConvertedHeader);
  for (const std::string& mark : HeaderValues(read.message.get(), markName.c_str())) {
    if (IsOwnMark(mark, GatewayMarkName(settings))) {
      log.push_back("passed on: converted by this gateway (" + GatewayMarkName(settings) +
                    ") already");
      return AsItCame(rfc5322, envelope);
    }
  }
  if (!settings.spamHeader.empty()) {
    for (const std::string& value : HeaderValues(read.message.get(), settings.spamHeader.c_str())) {
      if (EqualNoCase(Trimmed(value), Trimmed(settings.spamValue))) {
        log.push_back("passed on: marked as spam (" + settings.spamHeader + ": " + Trimmed(value) +
                      ")");
        return AsItCame(rfc5322, envelope);
      }
    }
  }
  if (read.part.kind == SchedulingKind::kNone) {
    log.push_back("passed on: no scheduling part");
    return AsItCame(rfc5322, envelope);
  }
  const std::lock_guard hold(GatewayLock());
  // The module's own lines (the Kalvero users it found) join the decision's; nothing of them
  // stays in the platform's log of a process that runs for months.
  SetLogLevel(kModuleLogLevel);
  platform::ClearServerLog();
  const RouteContext context{rfc5322, read.message.get(), envelope,   settings,
                             OneFromAddress(read.message.get()), log, retryLater, originalKey};
  Decision decision = read.part.kind == SchedulingKind::kKvt ? KvtToImip(context, read.part)
                                                             : ImipToKvt(context, read.part);
  for (const std::string& line : platform::ServerLogLines()) {
    log.push_back(platform::TranslateTextForDisplay(platform::kNativeToPlatform, line));
  }
  platform::ClearServerLog();
  if (retryLater) return {};
  return decision ? std::move(*decision) : AsItCame(rfc5322, envelope);
}

}  // namespace

std::nullopt_t NotConverted(const RouteContext& context, std::string_view reason) {
  context.log.push_back(
      "not converted (from " +
      (context.fromAddress.empty() ? std::string("an unknown sender") : context.fromAddress) +
      "): " + std::string(reason) + "; delivered as it came");
  return std::nullopt;
}

std::optional<std::string> FromNotAuthenticated(const RouteContext& context) {
  if (context.fromAddress.empty()) return "the From is not one mail address";
  const SenderAuthentication check = AuthenticateFrom(
      context.fromAddress, HeaderValues(context.message, "Authentication-Results"),
      context.envelope, context.settings.trust, LoginAddresses(context.envelope.saslLogin));
  if (!check.authenticated) return "the From is not authenticated: " + check.how;
  context.log.push_back("sender " + context.fromAddress + " authenticated: " + check.how);
  return std::nullopt;
}

namespace {

// Whether the settings' list of senders and domains lets the From be converted.
bool SenderAllowed(const GatewaySettings& settings, std::string_view fromAddress) {
  if (settings.convertOnly.empty()) return true;
  const std::string domain = DomainOf(fromAddress);
  for (std::string_view allowed : settings.convertOnly) {
    if (allowed.starts_with('@')) allowed.remove_prefix(1);
    const bool address = allowed.find('@') != std::string_view::npos;
    if (address ? SameAddress(allowed, fromAddress) : EqualNoCase(allowed, domain)) return true;
  }
  return false;
}

std::unique_ptr<ical::UidPairing> OpenStore(const GatewaySettings& settings, std::string& error) {
  if (settings.storePath.empty()) return std::make_unique<ical::MemoryUidPairing>();
  if (settings.storeForLookupsOnly) {
    return LookupOnlyPairing::Open(settings.storePath, error);
  }
  return TheKeptBridgeStore().Lend(settings.storePath, error, settings.keepPairsDays);
}

}  // namespace

std::optional<BridgeRun> StartBridge(const RouteContext& context) {
  if (!SenderAllowed(context.settings, context.fromAddress)) {
    return NotConverted(context, "the sender is not in the list of senders to convert");
  }
  std::string error;
  BridgeRun run{OpenStore(context.settings, error), {}};
  if (!run.store) {
    context.retryLater = true;
    context.log.push_back("try again later: the store cannot be used: " + error);
    return std::nullopt;
  }
  run.settings.timeZone = platform::ServerTimeZone();
  run.settings.clock = context.settings.clock;
  return run;
}

bool StoreFailed(const RouteContext& context, const BridgeRun& run) {
  const std::optional<std::string> failure = run.store->StoreFailure();
  if (!failure) return false;
  context.retryLater = true;
  context.log.push_back("try again later: the store cannot be used: " + *failure);
  return true;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) joined += (joined.empty() ? "" : ", ") + item;
  return joined;
}

namespace {

// The decision, its deliveries as it came still without the original's bytes.
RouteOutcome Decided(std::string_view rfc5322, const Envelope& envelope,
                     const GatewaySettings& settings) {
  RouteOutcome outcome;
  std::vector<std::string> lines;
  try {
    outcome.deliveries =
        Decide(rfc5322, envelope, settings, lines, outcome.originalKey, outcome.retryLater);
  } catch (const std::exception& e) {
    lines.push_back(std::string("not converted: ") + e.what() + "; delivered as it came");
    outcome.deliveries = AsItCame(rfc5322, envelope);
    outcome.retryLater = false;
  }
  if (settings.observe && (outcome.retryLater || outcome.deliveries.size() != 1 ||
                           outcome.deliveries[0].converted)) {
    outcome.retryLater = false;
    lines.push_back("observe mode: delivered as it came instead");
    outcome.deliveries = AsItCame(rfc5322, envelope);
  }
  const std::string prefix = envelope.queueId.empty() ? "" : envelope.queueId + ": ";
  for (std::string& line : lines) outcome.log.push_back(prefix + line);
  return outcome;
}

}  // namespace

RouteOutcome Route(std::string_view rfc5322, const Envelope& envelope,
                   const GatewaySettings& settings) {
  RouteOutcome outcome = Decided(rfc5322, envelope, settings);
  for (Delivery& delivery : outcome.deliveries) {
    if (!delivery.converted && delivery.message.empty()) delivery.message = std::string(rfc5322);
  }
  return outcome;
}

RouteOutcome RouteTaking(std::string rfc5322, const Envelope& envelope,
                         const GatewaySettings& settings) {
  RouteOutcome outcome = Decided(rfc5322, envelope, settings);
  Delivery* first = nullptr;
  for (Delivery& delivery : outcome.deliveries) {
    if (delivery.converted || !delivery.message.empty()) continue;
    if (first == nullptr) {
      first = &delivery;
    } else {
      delivery.message = rfc5322;
    }
  }
  if (first != nullptr) first->message = std::move(rfc5322);
  return outcome;
}

std::string GatewayMarkName(const GatewaySettings& settings) {
  if (!settings.gatewayName.empty()) return settings.gatewayName;
  if (!settings.trust.authservId.empty()) return settings.trust.authservId;
  return "kvtgate";
}

bool IsOwnMark(std::string_view value, std::string_view gatewayName) {
  return !gatewayName.empty() && EqualNoCase(Trimmed(value), gatewayName);
}

bool MayNeedConversion(std::string_view contentType, std::string_view contentDisposition) {
  EnsureGMime();
  if (!contentType.empty()) {
    GObjectPtr<GMimeContentType> type(
        g_mime_content_type_parse(nullptr, std::string(contentType).c_str()));
    if (type == nullptr) return true;  // what cannot be read is looked at whole
    if (g_mime_content_type_is_type(type.get(), "multipart", "*") ||
        g_mime_content_type_is_type(type.get(), "text", "calendar") ||
        g_mime_content_type_is_type(type.get(), "application", "ics") ||
        IsKvtFileName(TextOf(g_mime_content_type_get_parameter(type.get(), "name")))) {
      return true;
    }
  }
  if (contentDisposition.empty()) return false;
  GObjectPtr<GMimeContentDisposition> disposition(
      g_mime_content_disposition_parse(nullptr, std::string(contentDisposition).c_str()));
  return disposition == nullptr || IsKvtFileName(TextOf(g_mime_content_disposition_get_parameter(
                                       disposition.get(), "filename")));
}

}  // namespace kvt::gateway

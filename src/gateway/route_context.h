#pragma once

// What both directions of the gateway's conversion share while they decide on one message.
// For the files of this folder only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/gmime_handles.h"
#include "gateway/message_directory.h"
#include "gateway/mime_reading.h"
#include "gateway/route.h"
#include "ical_bridge/bridge.h"
#include "kvt_format/decomposed_message.h"

namespace kvt::gateway {

struct RouteContext {
  std::string_view raw;  // the message as it came
  GMimeMessage* message;
  const Envelope& envelope;
  const GatewaySettings& settings;
  const ConversionContext& conversion;
  const Directory& directory;
  MessageDirectory& people;  // the directory as the bridge asks it, for this message
  // The directory's entry of each envelope recipient, in the envelope's order; null for a
  // recipient it does not know.
  std::vector<const DirectoryEntry*> recipients;
  // The addresses the envelope's SMTP AUTH login speaks for (its entries' InternetAddress).
  std::vector<std::string> loginAddresses;
  std::string fromAddress;        // the one mailbox of From; empty when From is not exactly one
  std::vector<std::string>& log;  // lines without the queue id
  // Lines that follow every other of the decision: the Kalvero users found, as the module's
  // screening logged them.
  std::vector<std::string>& trailingLog;
  bool& retryLater;               // set when the store the message needs cannot be used
  std::string_view originalKey;   // what identifies the original (OriginalKey)
  RouteReason& reason;            // what decided the message, set with its words below
  std::string& reasonText;
};

// A reason the message goes on as it came, before it is logged.
struct Why {
  RouteReason reason;
  std::string text;
};

// The deliveries of a converted message; none when it goes on as it came (the reason logged).
// A delivery as it came is left empty: Route puts the original in, without another copy.
using Decision = std::optional<std::vector<Delivery>>;

Decision KvtToImip(const RouteContext& context, const SchedulingPart& part);
Decision ImipToKvt(const RouteContext& context, const SchedulingPart& part);

// Logs why the message goes on as it came, naming its sender, and gives no decision.
std::nullopt_t NotConverted(const RouteContext& context, RouteReason reason, std::string_view text);
std::nullopt_t NotConverted(const RouteContext& context, const Why& why);
// Logs that the message waits for the store or the directory, and gives no decision.
std::nullopt_t TryLater(const RouteContext& context, RouteReason reason, std::string_view text);
// Logs what was converted for whom (text without "converted: ").
void Converted(const RouteContext& context, std::string text);

// Why the From cannot be taken as proven (Authentication-Results of the organisation's server, an
// SMTP AUTH login whose address it is, a trusted host, local submission); none, with a log line
// of how it was proven, when it can.
std::optional<std::string> FromNotAuthenticated(const RouteContext& context);

// Why the KVT text (read, or made by from-ics) speaks for someone other than the From; none,
// with a log line, when it speaks as the From (speaking_sender.h).
std::optional<std::string> NotTheSpeaker(const RouteContext& context,
                                         const DecomposedMessage& message);

// What a conversion through the bridge needs: the store and the server's zone (the caller adds
// the directory). None, the reason logged, when the settings' list of senders
// leaves the From out or the store cannot be opened.
struct BridgeRun {
  std::unique_ptr<ical::UidPairing> store;
  ical::BridgeSettings settings;
};
std::optional<BridgeRun> StartBridge(const RouteContext& context);
// Whether the run's store failed as a store (not because a side was taken): then the message
// waits for a usable store (logged, retryLater set) and gets no decision.
bool StoreFailed(const RouteContext& context, const BridgeRun& run);
// Whether the directory could not answer what the bridge asked: then the message waits for it
// (logged, retryLater set) and gets no decision.
bool DirectoryFailed(const RouteContext& context);

// Releases a decomposed message (its character-set handles included) on every path.
struct MessageRelease {
  MessagePtr& message;
  ~MessageRelease() { ReleaseDecomposedMessage(message); }
};

// The envelope's recipients joined by ", ", for log lines.
std::string Joined(const std::vector<std::string>& items);

}  // namespace kvt::gateway

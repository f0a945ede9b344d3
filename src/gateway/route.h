#pragma once

// The mail gateway's decision on one message: who gets the message as it came, who gets it
// converted (a KVT scheduling text as an iMIP message, an iMIP message as a KVT text for the
// Kalvero agents), as a pure function of the message, its envelope and the settings. The daemon
// around it only moves bytes; `kvtconv route` runs the same decision on a file.
//
// Nothing is lost: whatever cannot be converted (bad KVT, iCalendar the bridge refuses, a message
// past a bound, an unauthenticated organizer) goes to every envelope recipient as it came, with
// a log line saying why. A message the conversion would need the store for while the store
// cannot be used (corrupt, locked, unreadable) is to be tried again later (retryLater): sent
// on unconverted, an update would reach calendars that never learn it is one.
//
// The settings are the gateway's policy (trust, bounds, whom to convert for, the store's file);
// what a decision reads from around it comes with each call in the conversion context: the
// directory (asked for every recipient of a message at once, before anything else, so that a
// directory that is slow or down holds up only its own message), the server's zone, the native
// code page and the clock. A decision holds no lock and changes nothing process-wide, so
// decisions run side by side on several threads; each thread keeps its own connection to the
// store.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion_context/conversion_context.h"

namespace kvt::gateway {

// The SMTP envelope of one message, as the mail server gives it.
struct Envelope {
  std::string sender;                   // MAIL FROM, without angle brackets; empty for <>
  std::vector<std::string> recipients;  // RCPT TO, without angle brackets
  std::string queueId;                  // the mail server's queue id; empty when there is none
  std::string clientAddress;            // the connecting host's IP address; empty when local
  std::string saslLogin;                // the SMTP AUTH login ({auth_authen}); empty when none
  std::string daemonName;               // the mail server's {daemon_name} of the path it came by
};

// Which senders are believed. A message is converted only when its From is authenticated by
// one of these and is the one the converted text speaks as: the meeting's chair for a request
// or cancellation, the answering attendee for a reply or counter-proposal.
struct Trust {
  // An "Authentication-Results" header whose authserv-id is this one (the organisation's own
  // server) with dmarc=pass or dkim=pass for the From's domain authenticates the From. Empty:
  // no such header is believed.
  std::string authservId;
  // Mail from one of these hosts (IP addresses, as Envelope::clientAddress gives them) is
  // authenticated as it came; "local" stands for local submission, known by localDaemonName.
  std::vector<std::string> trustedHosts;
  // The {daemon_name} the mail server gives local submission only (Postfix: a
  // milter_macro_daemon_name of its own for non_smtpd_milters). Empty: no mail is local.
  std::string localDaemonName;
  // Takes every From as authenticated: for trying messages by hand and for tests.
  bool trustUnauthenticated = false;
};

// Bounds on hostile mail; past any of them the message goes on unconverted, with a log line.
struct MimeBounds {
  std::size_t maxMessageBytes = 32u << 20;  // the whole message, headers included
  std::size_t maxLineBytes = 998;           // one line of the message, CR LF excluded (RFC 5322)
  std::size_t maxDepth = 8;                 // multipart nesting below the top level
  std::size_t maxParts = 100;               // MIME parts of all levels, multiparts included
  std::size_t maxPartBytes = 4u << 20;      // one part's decoded content
  std::size_t maxHeaderBytes = 64u << 10;   // one header (or folded line run), unfolded
  std::size_t maxHeaderBlockBytes = 256u << 10;  // the header block of the message or a part
};

struct GatewaySettings {
  // Checked and applied to the platform by ApplyPlatformSettings at start: ADDRESS BOOK JSON
  // file (empty: an empty book), the server's IANA time zone (empty: the machine's), the native
  // code page. A decision takes the zone and code page from its context.
  std::string addressBookPath;
  std::string timeZone;
  uint32_t nativeCodePage = 1252;
  // The iCalendar bridge's store of foreign UIDs (SQLite). Empty: pairs kept for the one call
  // only (tests, and trying a message by hand without touching a store).
  std::string storePath;
  // The store is only read: a UID without a pair gets a new one for this call, written nowhere
  // (trying a message against a live gateway's store).
  bool storeForLookupsOnly = false;
  // Days a pair of the store is kept after it was last used; 0: for ever. Expired when the
  // store is opened and once a day after.
  int keepPairsDays = 400;
  Trust trust;
  // Conversion only for messages whose From is one of these addresses or lies in one of these
  // domains ("acme.example", or "@acme.example"); empty: for every sender.
  std::vector<std::string> convertOnly;
  // Decide and log, but let every message go on as it came.
  bool observe = false;
  MimeBounds bounds;
  // This organisation's gateway, the value of the mark its converted messages carry; only a
  // message with this mark is left as it is. Empty: trust.authservId, else "kvtgate".
  std::string gatewayName;
  // The header by which the spam filter in front marks spam ("X-Spam-Flag: YES"); a message
  // that carries it is never converted. An empty name tests nothing.
  std::string spamHeader = "X-Spam-Flag";
  std::string spamValue = "YES";
};

// Why a message went as it did: one code per reason the decision gives, each with a stable name
// (ReasonName) for log lines and counts, so that nothing downstream reads the reason's words.
enum class RouteReason {
  kConverted,               // at least one delivery is converted
  kUnreadable,              // the message cannot be read as MIME
  kPastBound,               // the message or a part is past a bound on hostile mail
  kOwnMark,                 // this gateway converted it already
  kSpam,                    // the spam filter marked it
  kNotScheduling,           // no part the gateway converts
  kNoKalveroRecipient,      // iMIP, and no recipient is a Kalvero user
  kEveryoneReadsKvt,        // KVT, and every recipient is a Kalvero user or agent
  kBadKvt,                  // the KVT part cannot be read
  kIcalRefused,             // the bridge refused the iCalendar text
  kMethodMismatch,          // the part's method is not the calendar's METHOD
  kMethodNeverConverted,    // a method the bridge has no KVT message for
  kFromNotInCalendar,       // the From is not the ORGANIZER (or replying ATTENDEE) it says
  kSenderNotAuthenticated,  // nothing proves the From
  kNotTheSpeaker,           // the converted text speaks for someone other than the From
  kNotAllowedSender,        // the settings' list of senders to convert leaves the From out
  kAgentWithoutAddress,     // a Kalvero agent has no mail address in the directory
  kNotRoutable,             // the module's routing to the Kalvero agents failed
  kNotWritable,             // the converted text cannot be written out
  kStoreUnavailable,        // the pairing store cannot be used: try again later
  kDirectoryUnavailable,    // the directory cannot answer: try again later
  kFailed,                  // the decision itself failed; delivered as it came
};
// The reason's stable name ("converted", "not-scheduling", ...).
std::string_view ReasonName(RouteReason reason);

// How a converted delivery was made.
enum class Direction {
  kAsItCame,   // the original
  kKvtToImip,  // an iMIP message made from the KVT text, for people outside
  kImipToKvt,  // mail with the KVT text, for the Kalvero agents of Kalvero users
};

// One message going out: the RFC 5322 text for a group of recipients.
struct Delivery {
  std::vector<std::string> recipients;
  bool converted = false;  // false: message is the original, byte for byte
  std::string message;
  Direction direction = Direction::kAsItCame;
  std::string method{};              // converted: the iTIP method ("REQUEST", ...)
  std::vector<std::string> forWhom{};  // kImipToKvt: the Kalvero users the agents receive it for
};

struct RouteOutcome {
  // Every envelope recipient is in exactly one delivery, or replaced by the Kalvero agent that
  // serves them (in a converted delivery); none at all when retryLater is set. The first delivery, when unconverted, is the
  // original.
  std::vector<Delivery> deliveries;
  // What was decided and why, one line each, prefixed with the queue id when there is one.
  std::vector<std::string> log;
  // What identifies the original across retries (its Message-ID, or a digest of the headers
  // and body that a retry keeps), for a record of what was sent; empty when it was not read.
  std::string originalKey;
  // The store or the directory cannot be used and the message needs it: no delivery now; the
  // mail server is to try again later (the reason says why). Never set in observe mode.
  bool retryLater = false;
  // What decided the message, and the same in words (without queue id): what was converted for
  // whom, or why it goes on as it came. In observe mode, what would have been done.
  RouteReason reason = RouteReason::kNotScheduling;
  std::string reasonText;
  // Observe mode held back what reason says: every delivery is the original instead.
  bool observed = false;
};

// The header a converted message carries, its value the gateway's name; a message that carries
// this gateway's mark is never converted again.
inline constexpr std::string_view kConvertedHeader = "X-KVT-Gateway";

// The name the gateway's mark carries (GatewaySettings::gatewayName, or what stands for it).
std::string GatewayMarkName(const GatewaySettings& settings);
// Whether a value of kConvertedHeader is the mark of the gateway of that name (blanks and letter
// case aside); another organisation's gateway's mark is not.
bool IsOwnMark(std::string_view value, std::string_view gatewayName);

// Loads the settings' address book, time zone and native code page into the process-wide
// platform. False, with error, when one of them is refused; the platform is then unchanged
// where it can be (an address book that cannot be read keeps the one loaded before).
[[nodiscard]] bool ApplyPlatformSettings(const GatewaySettings& settings, std::string& error);
// The server's zone as the settings name it (or TZ), else the platform's own: what a front puts
// in the context of its decisions.
std::string ServerZone(const GatewaySettings& settings);

// What the libraries of a decision keep process-wide, set up once (GMime, libical's zones): a
// process that decides on several threads calls it before the first decision.
void InitialiseForThreads();

// The decision on one message. Never throws; a message that cannot be read at all is one
// unconverted delivery to every recipient. context.directory must be set; the context's clock
// stamps what a conversion stamps (DTSTAMP, a new unique id's creation time, the Date of a
// message that came without one).
RouteOutcome Route(std::string_view rfc5322, const Envelope& envelope,
                   const GatewaySettings& settings, const ConversionContext& context);
// The same, taking the message: the delivery as it came holds the message itself, not a copy
// (a message at the size bound is then held once).
RouteOutcome RouteTaking(std::string rfc5322, const Envelope& envelope,
                         const GatewaySettings& settings, const ConversionContext& context);

// Whether a message with these top-level header values (empty when absent) can carry anything
// the gateway converts: a multipart, a text/calendar or application/ics part, or a part named
// "*.kvt". False means Route would send it on unchanged, so a daemon may accept it at the end of
// its headers.
[[nodiscard]] bool MayNeedConversion(std::string_view contentType,
                                     std::string_view contentDisposition);

}  // namespace kvt::gateway

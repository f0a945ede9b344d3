#pragma once

// The messages the gateway makes: an iMIP message (multipart/alternative of a person-readable
// text/plain and text/calendar; method=...; charset=UTF-8, as RFC 6047 asks and calendar clients
// show with Accept and Decline) and a mail to Kalvero agents with the KVT text attached. Each
// keeps the original's From, Date, In-Reply-To and References, has a Message-ID of its own made
// from the original's and its recipients (the same on every retry of the same message), and
// carries kConvertedHeader so that it is never converted again.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "gateway/gmime_handles.h"

namespace kvt::gateway {

// What identifies the original across retries, and tells it from any other message: its
// Message-ID and a digest of what a retry keeps, its From, To, Cc, Date and Subject (folding and
// runs of blanks aside) and its body (line ends aside): "id:<MESSAGE-ID> digest:HEX:SIZE", or
// "digest:HEX:SIZE" for a message without a Message-ID. Received, Authentication-Results,
// DKIM-Signature and the other headers a hop adds are left out, so a retry through another
// server has the same key, and another message under the same Message-ID another key.
std::string OriginalKey(GMimeMessage* original, std::string_view rfc5322);

// "kvtgate.HEX@DOMAIN" (without the brackets), HEX from the original's key, the direction (kind)
// and the recipients, DOMAIN the From's.
std::string ConvertedMessageId(std::string_view originalKey, GMimeMessage* original,
                               std::span<const std::string> recipients, std::string_view kind);

// A new message with the original's From, Date (now, seconds since 1970, when it has none),
// In-Reply-To and References, the subject, the Message-ID and the converted mark naming this
// gateway; the caller adds recipients and the body.
GObjectPtr<GMimeMessage> StartConvertedMessage(GMimeMessage* original, std::string_view subject,
                                               std::string_view messageId,
                                               std::string_view gatewayName, std::int64_t now);

// The bodies' boundaries are made from the message's Message-ID: a message converted again is
// the same bytes.
//
// multipart/alternative: the text, then the calendar (UTF-8, CR LF, base64 so that no transport
// touches its lines) with its method.
GObjectPtr<GMimeObject> ImipBody(std::string_view plainText, std::string_view icsText,
                                 std::string_view method, std::string_view messageId);

// multipart/mixed: the text, then the KVT text as an attached file of that name, its bytes as
// they are (base64).
GObjectPtr<GMimeObject> KvtBody(std::string_view plainText, std::string_view kvtText,
                                std::string_view fileName, std::string_view messageId);

}  // namespace kvt::gateway

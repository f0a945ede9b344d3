/*
 * Builds the gateway's converted messages with GMime so that converting the same original again
 * yields the same bytes. OriginalKey fingerprints an original from its Message-ID, selected
 * headers and body. ConvertedMessageId hashes that key with the conversion kind and recipients
 * into a Message-ID. StartConvertedMessage writes the headers, and ImipBody or KvtBody writes the
 * multipart body, whose boundary is derived from that Message-ID. All hashing is FNV-1a, so every
 * value is the same in every build.
 */
#include "gateway/converted_mail.h"

#include <cstdint>
#include <cstdio>

#include "gateway/route.h"
#include "gateway/sender_trust.h"

namespace kvt::gateway {
namespace {

// FNV-1a: a stable hash, the same in every build, so that a retried message gets the same id.
uint64_t StableHash(std::string_view text, uint64_t hash = 14695981039346656037ull) {
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// A header value with its folding and runs of blanks made one space, so that a server that
// folds it again changes nothing.
std::string Unfolded(std::string_view value) {
  std::string out;
  bool blank = false;
  for (const char c : value) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      // A blank counts only once text has started, so leading blanks vanish and trailing ones are
      // never written: " a\r\n  b " gives "a b".
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// The body as the message carries it, line ends as LF: what follows the first empty line.
uint64_t BodyHash(std::string_view rfc5322, uint64_t hash, std::size_t& size) {
  // With no empty line, start stays at the end and the body hashed is empty.
  std::size_t start = rfc5322.size();
  for (std::size_t i = 0; i + 1 < rfc5322.size(); ++i) {
    if (rfc5322[i] != '\n') continue;
    if (rfc5322[i + 1] == '\n') {
      start = i + 2;
      break;
    }
    // This covers CRLF messages: at the first LF of "\r\n\r\n", the body starts three bytes on.
    if (rfc5322[i + 1] == '\r' && i + 2 < rfc5322.size() && rfc5322[i + 2] == '\n') {
      start = i + 3;
      break;
    }
  }
  size = 0;
  for (const char c : rfc5322.substr(start)) {
    // CRs are skipped so that CRLF and LF copies of one message hash alike; size counts only the
    // bytes hashed.
    if (c == '\r') continue;
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;  // StableHash, inline
    ++size;
  }
  return hash;
}

std::string FirstMailbox(InternetAddressList* list) {
  // Gives empty when there is no sender or when the first address is a group rather than a
  // mailbox.
  if (list == nullptr || internet_address_list_length(list) < 1) return {};
  InternetAddress* address = internet_address_list_get_address(list, 0);
  if (!INTERNET_ADDRESS_IS_MAILBOX(address)) return {};
  return std::string(TextOf(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))));
}

void CopyHeader(GMimeMessage* from, GMimeMessage* to, const char* name) {
  const char* value = g_mime_object_get_header(GMIME_OBJECT(from), name);
  // Absent or empty headers are not copied, so CopyHeader never writes an empty header.
  if (value != nullptr && *value != '\0') {
    g_mime_object_set_header(GMIME_OBJECT(to), name, value, nullptr);
  }
}

GObjectPtr<GMimeDataWrapper> Content(std::string_view bytes) {
  GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  return GObjectPtr<GMimeDataWrapper>(
      g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
}

// A hash as the 16 hexadecimal digits the key, the Message-ID and the boundary write it with.
std::string HexDigits(uint64_t hash) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
  return digits;
}

// The boundary of the one multipart a converted message has, made from its Message-ID, so that
// the same message converted again is the same bytes. "=-" cannot occur in the parts, which are
// quoted-printable (where "=" is always followed by hexadecimal digits or a line end) or base64.
std::string BoundaryOf(std::string_view messageId) {
  return "=-kvtgate-" + HexDigits(StableHash(messageId, StableHash("boundary")));
}

GObjectPtr<GMimeTextPart> PlainText(std::string_view text) {
  GObjectPtr<GMimeTextPart> part(g_mime_text_part_new_with_subtype("plain"));
  g_mime_text_part_set_text(part.get(), std::string(text).c_str());
  g_mime_text_part_set_charset(part.get(), "UTF-8");
  g_mime_part_set_content_encoding(GMIME_PART(part.get()), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  return part;
}

}  // namespace

std::string OriginalKey(GMimeMessage* original, std::string_view rfc5322) {
  // Starts from the FNV offset basis; each selected header then adds its name, a colon and its
  // unfolded raw value.
  uint64_t hash = StableHash("");
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(original));
  const int count = g_mime_header_list_get_count(headers);
  // The outer loop fixes the header order, so the key does not depend on how the original orders
  // them; repeated headers are added in their own order.
  for (const char* name : {"From", "To", "Cc", "Date", "Subject"}) {
    for (int i = 0; i < count; ++i) {
      GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
      if (g_ascii_strcasecmp(g_mime_header_get_name(header), name) != 0) continue;
      hash = StableHash(Unfolded(TextOf(g_mime_header_get_raw_value(header))),
                        StableHash(":", StableHash(name, hash)));
    }
  }
  std::size_t size = 0;
  // A newline separates the headers from the body in the hash, and the body's byte count goes into
  // the key beside the digest.
  hash = BodyHash(rfc5322, StableHash("\n", hash), size);
  std::string key = "digest:" + HexDigits(hash) + ":" + std::to_string(size);
  const std::string_view id = TextOf(g_mime_message_get_message_id(original));
  // A Message-ID a@b gives "id:<a@b> digest:<16 hex digits>:<size>"; without a Message-ID, only
  // the digest part remains.
  return id.empty() ? key : "id:<" + std::string(id) + "> " + key;
}

std::string ConvertedMessageId(std::string_view originalKey, GMimeMessage* original,
                               std::span<const std::string> recipients, std::string_view kind) {
  uint64_t hash = StableHash(originalKey);
  hash = StableHash(kind, StableHash("\n", hash));
  // Recipients are hashed in the order given, so the same set in another order yields another id.
  for (const std::string& recipient : recipients)
    hash = StableHash(recipient, StableHash("\n", hash));
  std::string domain = DomainOf(FirstMailbox(g_mime_message_get_from(original)));
  // With no sender mailbox or no domain, the reserved .invalid domain keeps the id well formed.
  if (domain.empty()) domain = "kvtgate.invalid";
  return "kvtgate." + HexDigits(hash) + "@" + domain;
}

GObjectPtr<GMimeMessage> StartConvertedMessage(GMimeMessage* original, std::string_view subject,
                                               std::string_view messageId,
                                               std::string_view gatewayName, std::int64_t now) {
  EnsureGMime();
  GObjectPtr<GMimeMessage> message(g_mime_message_new(TRUE));
  internet_address_list_append(g_mime_message_get_from(message.get()),
                               g_mime_message_get_from(original));
  g_mime_message_set_subject(message.get(), std::string(subject).c_str(), "utf-8");
  // The original's date is kept so that a retried conversion writes the same Date; only a dateless
  // original is stamped with now, in local time.
  if (GDateTime* date = g_mime_message_get_date(original)) {
    g_mime_message_set_date(message.get(), date);
  } else {
    DateTimePtr stamped(g_date_time_new_from_unix_local(now));
    g_mime_message_set_date(message.get(), stamped.get());
  }
  g_mime_message_set_message_id(message.get(), std::string(messageId).c_str());
  CopyHeader(original, message.get(), "In-Reply-To");
  CopyHeader(original, message.get(), "References");
  // Stamps the gateway's name under kConvertedHeader.
  g_mime_object_set_header(GMIME_OBJECT(message.get()), std::string(kConvertedHeader).c_str(),
                           std::string(gatewayName).c_str(), nullptr);
  return message;
}

GObjectPtr<GMimeObject> ImipBody(std::string_view plainText, std::string_view icsText,
                                 std::string_view method, std::string_view messageId) {
  EnsureGMime();
  GObjectPtr<GMimeMultipart> alternative(g_mime_multipart_new_with_subtype("alternative"));
  // The boundary comes from the Message-ID, which keeps the bytes repeatable.
  g_mime_multipart_set_boundary(alternative.get(), BoundaryOf(messageId).c_str());
  auto text = PlainText(plainText);
  g_mime_multipart_add(alternative.get(), GMIME_OBJECT(text.get()));
  GObjectPtr<GMimeTextPart> calendar(g_mime_text_part_new_with_subtype("calendar"));
  GMimeObject* object = GMIME_OBJECT(calendar.get());
  g_mime_object_set_content_type_parameter(object, "method", std::string(method).c_str());
  g_mime_object_set_content_type_parameter(object, "charset", "UTF-8");
  g_mime_part_set_content(GMIME_PART(calendar.get()), Content(icsText).get());
  // Base64 text can never contain the boundary's "=-".
  g_mime_part_set_content_encoding(GMIME_PART(calendar.get()), GMIME_CONTENT_ENCODING_BASE64);
  g_mime_multipart_add(alternative.get(), object);
  // The text and calendar pointers drop their references on return, while the multipart keeps its
  // own references to the parts.
  return GObjectPtr<GMimeObject>(GMIME_OBJECT(alternative.release()));
}

GObjectPtr<GMimeObject> KvtBody(std::string_view plainText, std::string_view kvtText,
                                std::string_view fileName, std::string_view messageId) {
  EnsureGMime();
  GObjectPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
  g_mime_multipart_set_boundary(mixed.get(), BoundaryOf(messageId).c_str());
  auto text = PlainText(plainText);
  g_mime_multipart_add(mixed.get(), GMIME_OBJECT(text.get()));
  GObjectPtr<GMimePart> file(g_mime_part_new_with_type("application", "octet-stream"));
  // The KVT text goes as an attachment named fileName, its raw bytes in base64, beside the plain
  // text.
  g_mime_object_set_disposition(GMIME_OBJECT(file.get()), GMIME_DISPOSITION_ATTACHMENT);
  g_mime_part_set_filename(file.get(), std::string(fileName).c_str());
  g_mime_part_set_content(file.get(), Content(kvtText).get());
  g_mime_part_set_content_encoding(file.get(), GMIME_CONTENT_ENCODING_BASE64);
  g_mime_multipart_add(mixed.get(), GMIME_OBJECT(file.get()));
  return GObjectPtr<GMimeObject>(GMIME_OBJECT(mixed.release()));
}

}  // namespace kvt::gateway

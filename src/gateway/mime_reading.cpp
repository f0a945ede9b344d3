#include "gateway/mime_reading.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <memory>
#include <optional>

#include "ical_bridge/calendar_reading.h"
#include "ical_bridge/ical_bounds.h"

namespace kvt::gateway {
namespace {

constexpr std::array<std::string_view, 7> kSchedulingMethods = {
    "REQUEST", "REPLY", "CANCEL", "COUNTER", "ADD", "REFRESH", "DECLINECOUNTER"};

bool StartsWithNoCase(std::string_view text, std::string_view head) {
  return text.size() >= head.size() && strncasecmp(text.data(), head.data(), head.size()) == 0;
}

// A header line "Content-Type:" (blanks before the colon allowed, as parsers allow them).
bool IsContentTypeLine(std::string_view line) {
  constexpr std::string_view kName = "content-type";
  if (!StartsWithNoCase(line, kName)) return false;
  line.remove_prefix(kName.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return !line.empty() && line.front() == ':';
}

bool StartsWithBlank(std::string_view line) {
  return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

// The bounds that hold on the raw text, checked in one pass before any parsing. GMime begins a
// part at a line that begins with "--" (a boundary), whether or not the part has headers, and
// parses nested multiparts and attached messages recursively, each level needing a
// Content-Type header: bounding both kinds of line bounds its parts and its depth. A header is
// a line and the lines after it that begin with a blank (its folding); as the pass does not
// know where a part's headers stop, every such run of lines is held to the bound of one header,
// and what follows the top and every "--" line up to the next empty line to that of a header
// block. Text in a body rarely comes near either; when it does, the message is only left as it
// came.
std::optional<std::string> RawBoundPassed(std::string_view text, const MimeBounds& bounds) {
  if (text.size() > bounds.maxMessageBytes) {
    return "the message is larger than " + std::to_string(bounds.maxMessageBytes) + " bytes";
  }
  const std::string parts = std::to_string(bounds.maxParts);
  std::size_t contentTypes = 0;
  std::size_t partStarts = 0;
  std::size_t lineNumber = 0;
  std::size_t headerStart = 0;  // the first line of the run of folded lines
  std::size_t headerBytes = 0;
  std::size_t blockStart = 1;  // the first line of the header block; 0 outside one
  std::size_t blockBytes = 0;
  bool previousEmpty = true;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > bounds.maxLineBytes) {
      return "line " + std::to_string(lineNumber) + " is longer than " +
             std::to_string(bounds.maxLineBytes) + " bytes";
    }
    if (StartsWithBlank(line) && !previousEmpty) {
      headerBytes += line.size();
    } else {
      headerStart = lineNumber;
      headerBytes = line.size();
    }
    if (headerBytes > bounds.maxHeaderBytes) {
      return "the header (or folded lines) from line " + std::to_string(headerStart) +
             " is longer than " + std::to_string(bounds.maxHeaderBytes) + " bytes unfolded";
    }
    if (blockStart != 0) {
      blockBytes += line.size() + 2;
      if (line.empty()) blockStart = 0;
      if (blockBytes > bounds.maxHeaderBlockBytes) {
        return "the header block from line " + std::to_string(blockStart) + " is larger than " +
               std::to_string(bounds.maxHeaderBlockBytes) + " bytes";
      }
    }
    if (line.starts_with("--")) {
      // A part begins after each boundary, and each multipart ends with one more: a message of
      // maxParts parts has at most twice as many.
      if (++partStarts > 2 * bounds.maxParts) {
        return "the message has more than " + parts + " MIME parts: more than " +
               std::to_string(2 * bounds.maxParts) + " lines begin with \"--\", as boundaries do";
      }
      blockStart = lineNumber + 1;
      blockBytes = 0;
    }
    if (IsContentTypeLine(line) && ++contentTypes > bounds.maxParts) {
      return "the message has more than " + parts + " MIME parts";
    }
    previousEmpty = line.empty();
  }
  return std::nullopt;
}

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

bool IsUtf8Charset(std::string_view charset) {
  return charset.empty() || strcasecmp(std::string(charset).c_str(), "utf-8") == 0 ||
         strcasecmp(std::string(charset).c_str(), "utf8") == 0 ||
         strcasecmp(std::string(charset).c_str(), "us-ascii") == 0;
}

// The part's content without its transfer encoding, converted to UTF-8 from the charset given
// (none: as it is). None when the charset is unknown or the content is larger than maxBytes.
std::optional<std::string> DecodedContent(GMimePart* part, std::string_view charset,
                                          std::size_t maxBytes) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return std::string();
  GObjectPtr<GMimeStream> memory(g_mime_stream_mem_new());
  GMimeStream* target = memory.get();
  GObjectPtr<GMimeStream> filtered;
  if (!IsUtf8Charset(charset)) {
    GObjectPtr<GMimeFilter> convert(
        g_mime_filter_charset_new(std::string(charset).c_str(), "utf-8"));
    if (!convert) return std::nullopt;
    filtered.reset(g_mime_stream_filter_new(memory.get()));
    g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), convert.get());
    target = filtered.get();
  }
  if (g_mime_data_wrapper_write_to_stream(content, target) < 0) return std::nullopt;
  if (filtered && g_mime_stream_flush(filtered.get()) < 0) return std::nullopt;
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
  if (bytes == nullptr) return std::string();
  if (bytes->len > maxBytes) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// The METHOD of an iCalendar text whose part has no method parameter; empty when it has none
// or cannot be read.
std::string MethodInside(const std::string& calendarText) {
  return UpperCase(ical::CalendarMethod(calendarText));
}

// text/calendar, and application/ics as some clients label an attached calendar.
bool IsCalendarType(GMimeContentType* type) {
  return type != nullptr && (g_mime_content_type_is_type(type, "text", "calendar") ||
                             g_mime_content_type_is_type(type, "application", "ics"));
}

// A part attached as a file: by its disposition, or by the file name it carries.
bool IsAttached(GMimeObject* object, std::string_view fileName) {
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
  return (disposition != nullptr && g_mime_content_disposition_is_attachment(disposition)) ||
         !fileName.empty();
}

class PartWalk {
 public:
  PartWalk(const MimeBounds& bounds, ReadMail& read) : bounds_(bounds), read_(read) {}

  // False, with the refusal set, when a bound is passed.
  bool Visit(GMimeObject* object, std::size_t depth) {
    if (++parts_ > bounds_.maxParts) {
      read_.pastBound = true;
      read_.refusal =
          "the message has more than " + std::to_string(bounds_.maxParts) + " MIME parts";
      return false;
    }
    if (depth > bounds_.maxDepth) {
      read_.pastBound = true;
      read_.refusal =
          "MIME parts are nested deeper than " + std::to_string(bounds_.maxDepth) + " levels";
      return false;
    }
    if (GMIME_IS_MULTIPART(object)) {
      GMimeMultipart* multipart = GMIME_MULTIPART(object);
      const int count = g_mime_multipart_get_count(multipart);
      for (int i = 0; i < count; ++i) {
        if (!Visit(g_mime_multipart_get_part(multipart, i), depth + 1)) return false;
      }
      return true;
    }
    // An attached message is someone else's mail, passed on: nothing in it is converted.
    if (!GMIME_IS_PART(object)) return true;
    if (read_.part.kind != SchedulingKind::kNone && !MayReplaceFound()) return true;
    return VisitLeaf(GMIME_PART(object));
  }

 private:
  bool VisitLeaf(GMimePart* part) {
    GMimeObject* object = GMIME_OBJECT(part);
    GMimeContentType* type = g_mime_object_get_content_type(object);
    const std::string_view fileName = TextOf(g_mime_part_get_filename(part));
    const bool calendar = IsCalendarType(type);
    // A calendar after the one found counts only when it is inline with a method.
    const bool inlineWithMethod = calendar && !IsAttached(object, fileName) &&
                                  !TextOf(g_mime_content_type_get_parameter(type, "method")).empty();
    if (read_.part.kind != SchedulingKind::kNone && !inlineWithMethod) return true;
    if (!IsKvtFileName(fileName) && !calendar) return true;
    const std::string_view charset =
        calendar ? TextOf(g_mime_content_type_get_parameter(type, "charset")) : "";
    auto content = DecodedContent(part, charset, bounds_.maxPartBytes);
    if (!content) {
      read_.pastBound = true;
      read_.refusal = "part " + std::to_string(parts_) + " cannot be decoded or is larger than " +
                      std::to_string(bounds_.maxPartBytes) + " bytes decoded";
      return false;
    }
    if (IsKvtFileName(fileName)) {
      read_.part = {SchedulingKind::kKvt, std::move(*content), "", "", std::string(fileName)};
      return true;
    }
    // libical's cost grows faster than the text (with the parameters of a property, above
    // all): the bridge's bounds hold before it parses anything.
    if (auto failure = ical::CheckIcalBounds(*content)) {
      read_.pastBound = true;
      read_.refusal = "part " + std::to_string(parts_) + " is past a bound of iCalendar text: " +
                      failure->reason +
                      (failure->line > 0 ? " (line " + std::to_string(failure->line) + ")" : "");
      return false;
    }
    std::string method = UpperCase(TextOf(g_mime_content_type_get_parameter(type, "method")));
    std::string inside = MethodInside(*content);
    // A forwarding system may strip the parameter, and a calendar attached as a file often has
    // none: the calendar's own METHOD says what it is.
    if (method.empty()) method = inside;
    if (IsSchedulingMethod(method)) {
      read_.part = {SchedulingKind::kImip, std::move(*content), std::move(method),
                    std::move(inside), ""};
      inlineWithMethod_ = inlineWithMethod;
    }
    return true;
  }

  // Whether a leaf may still replace the part found: clients that send a calendar inline with
  // its method also attach it as a file (invite.ics), and the inline one is the message.
  bool MayReplaceFound() const {
    return read_.part.kind == SchedulingKind::kImip && !inlineWithMethod_;
  }

  const MimeBounds& bounds_;
  ReadMail& read_;
  std::size_t parts_ = 0;
  bool inlineWithMethod_ = false;  // the part found is a calendar inline with a method
};

}  // namespace

bool IsSchedulingMethod(std::string_view method) {
  return std::find(kSchedulingMethods.begin(), kSchedulingMethods.end(), method) !=
         kSchedulingMethods.end();
}

bool IsKvtFileName(std::string_view fileName) {
  constexpr std::string_view kExtension = ".kvt";
  return fileName.size() >= kExtension.size() &&
         strncasecmp(fileName.data() + fileName.size() - kExtension.size(), kExtension.data(),
                     kExtension.size()) == 0;
}

LentBytes::LentBytes(std::string_view bytes)
    : array_(g_byte_array_new_take(
          reinterpret_cast<guint8*>(const_cast<char*>(bytes.data())), bytes.size())) {}

LentBytes::~LentBytes() {
  // The bytes go back to their owner; only the array itself is freed.
  gsize length = 0;
  g_byte_array_steal(array_, &length);
  g_byte_array_unref(array_);
}

ReadMail ReadMailMessage(std::string_view rfc5322, const MimeBounds& bounds) {
  ReadMail read;
  if (auto passed = RawBoundPassed(rfc5322, bounds)) {
    read.pastBound = true;
    read.refusal = std::move(*passed);
    return read;
  }
  EnsureGMime();
  read.bytes = std::make_unique<LentBytes>(rfc5322);
  GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(read.bytes->Array()));
  // Read only, and not its to free.
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), FALSE);
  GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  GObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!message) {
    read.refusal = "the message cannot be read as MIME";
    return read;
  }
  GMimeObject* body = g_mime_message_get_mime_part(message.get());
  if (body != nullptr && !PartWalk(bounds, read).Visit(body, 0)) {
    read.part = {};
    return read;
  }
  read.message = std::move(message);
  return read;
}

}  // namespace kvt::gateway

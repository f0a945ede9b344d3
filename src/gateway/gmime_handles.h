#pragma once

// GMime's objects held by RAII: each reference is dropped once, on every path.

#include <gmime/gmime.h>

#include <memory>
#include <string>
#include <string_view>

namespace kvt::gateway {

struct GObjectRelease {
  void operator()(void* object) const { g_object_unref(object); }
};
// One reference to a GObject (GMimeMessage, GMimePart, GMimeStream, ...).
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectRelease>;

struct GFreeRelease {
  void operator()(void* memory) const { g_free(memory); }
};
using GString = std::unique_ptr<char, GFreeRelease>;

struct DateTimeRelease {
  void operator()(GDateTime* time) const { g_date_time_unref(time); }
};
using DateTimePtr = std::unique_ptr<GDateTime, DateTimeRelease>;

struct FormatOptionsRelease {
  void operator()(GMimeFormatOptions* options) const { g_mime_format_options_free(options); }
};
struct ParserOptionsRelease {
  void operator()(GMimeParserOptions* options) const { g_mime_parser_options_free(options); }
};

// Initialises GMime once per process; every use of GMime in the gateway calls it first.
void EnsureGMime();

// A text GMime handed out, or the empty text for none.
inline std::string_view TextOf(const char* text) {
  return text == nullptr ? std::string_view() : std::string_view(text);
}

// The whole object as RFC 5322 text with CR LF line ends.
std::string ToRfc5322(GMimeObject* object);

}  // namespace kvt::gateway

/*
 * Starts GMime once per process and writes a GMime object out as RFC 5322 text with CR LF line
 * ends.
 */
#include "gateway/gmime_handles.h"

#include <mutex>

namespace kvt::gateway {

void EnsureGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string ToRfc5322(GMimeObject* object) {
  std::unique_ptr<GMimeFormatOptions, FormatOptionsRelease> options(g_mime_format_options_new());
  g_mime_format_options_set_newline_format(options.get(), GMIME_NEWLINE_FORMAT_DOS);
  GString text(g_mime_object_to_string(object, options.get()));
  // An object that GMime cannot write gives the empty string.
  return text ? std::string(text.get()) : std::string();
}

}  // namespace kvt::gateway

/*
 * Manages a message's three character-set converters and brings its texts into the native code
 * page. SetMessageCodePage opens the native and intermediate converters once and reopens the
 * message converter whenever the code page changes. ConvertFromMessage strips ESC bytes, then
 * converts message text to the intermediate charset and that to native. CloseMessageCharsets
 * closes all three, and release calls it.
 */
#include "kvt_format/code_page.h"

#include "kvt_format/escape.h"
#include "platform/support_library.h"

namespace kvt {
namespace {

// The native side of the conversion, opened once per message.
bool OpenNativeSide(DecomposedMessage& message, uint32_t context,
                    const platform::ConvertOptions& options) {
  platform::CodePageTable table;
  // Short-circuiting stops at the first failing step: loading the native table, opening the native
  // converter, then opening the intermediate one.
  if (platform::LoadCodePage(table, message.nativeCodePage) != platform::kCharsetOk ||
      platform::OpenConverter(message.nativeCharset, context, options, table) !=
          platform::kCharsetOk ||
      platform::OpenConverter(message.intermediateCharset, context, options,
                              platform::kIntermediateCharset) != platform::kCharsetOk) {
    // Both or neither: a half-open pair would be taken for an open one next time.
    platform::CloseConverter(message.intermediateCharset);
    platform::CloseConverter(message.nativeCharset);
    return false;
  }
  return true;
}

}  // namespace

void CloseMessageCharsets(DecomposedMessage& message) {
  platform::CloseConverter(message.messageCharset);
  platform::CloseConverter(message.intermediateCharset);
  platform::CloseConverter(message.nativeCharset);
}

bool SetMessageCodePage(DecomposedMessage& message, uint32_t codePage) {
  // The same code page keeps every handle as it is.
  if (codePage == message.codePage) return true;
  // The message converter is closed first, because each path below either needs none or opens a
  // fresh one.
  platform::CloseConverter(message.messageCharset);
  // Switching back to the native page needs no message converter, while the native and
  // intermediate converters stay open for a later switch.
  if (codePage == message.nativeCodePage) {
    message.codePage = codePage;
    return true;
  }
  if (codePage == 0) {
    CloseMessageCharsets(message);
    return true;
  }
  platform::ConvertOptions options;
  // The options get their size filled in before any converter is opened with them.
  platform::PrepareConvertOptions(options, sizeof options);
  const uint32_t context = platform::ConvertContext();
  // The native side opens once per message. A present nativeCharset implies an open intermediate
  // one, because OpenNativeSide closes both when it fails.
  if (!message.nativeCharset && !OpenNativeSide(message, context, options)) return false;
  platform::CodePageTable table;
  if (platform::LoadCodePage(table, codePage) != platform::kCharsetOk ||
      platform::OpenConverter(message.messageCharset, context, options, table) !=
          platform::kCharsetOk) {
    // On failure codePage keeps its old value and no message converter is open.
    platform::CloseConverter(message.messageCharset);
    return false;
  }
  message.codePage = codePage;
  return true;
}

// With native page 5, message page 7 gives true and page 5 gives false; a nativeCodePage of 0
// always gives false.
bool NeedsConversion(const DecomposedMessage& message) {
  // A message made by the builder (no native code page noted) is never converted.
  return message.codePage != message.nativeCodePage && message.nativeCodePage != 0;
}

bool ConvertFromMessage(const DecomposedMessage& message, std::string_view text, ValueText& out) {
  // Most texts hold no ESC: they are taken in one copy.
  const std::size_t firstEscape = text.find(kEscape);
  // With no ESC, find gives npos and the whole text is copied; for "a", ESC, "b" the prefix "a" is
  // copied and "b" appended, giving "ab".
  out.assign(text.substr(0, firstEscape));
  if (firstEscape != std::string_view::npos) {
    out.reserve(text.size());
    // Every later ESC is dropped too, not only the first.
    for (char c : text.substr(firstEscape + 1)) {
      if (c != kEscape) out.push_back(c);
    }
  }
  // Texts needing no conversion still lose their ESC bytes.
  if (!NeedsConversion(message)) return true;
  // Any missing converter fails the text instead of being dereferenced.
  if (!message.messageCharset || !message.intermediateCharset || !message.nativeCharset) {
    return false;
  }
  std::string intermediate;
  // Two hops, message to intermediate and then intermediate to native; each call passes the target
  // converter and buffer before the source.
  if (platform::ConvertText(*message.intermediateCharset, *message.messageCharset, intermediate,
                            out) != platform::kCharsetOk) {
    return false;
  }
  std::string native;
  if (platform::ConvertText(*message.nativeCharset, *message.intermediateCharset, native,
                            intermediate) != platform::kCharsetOk) {
    return false;
  }
  out.assign(native);
  return true;
}

}  // namespace kvt

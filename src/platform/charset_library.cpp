#include "platform/charset_library.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

namespace platform {
namespace {

struct CodePageName {
  uint32_t codePage;
  std::string_view encoding;
};

constexpr std::array kCodePages{
    CodePageName{kIntermediateCharset, "UTF-16LE"},
    CodePageName{437, "CP437"},
    CodePageName{850, "CP850"},
    CodePageName{852, "CP852"},
    CodePageName{866, "CP866"},
    CodePageName{874, "CP874"},
    CodePageName{932, "CP932"},
    CodePageName{936, "CP936"},
    CodePageName{949, "CP949"},
    CodePageName{950, "CP950"},
    CodePageName{1250, "CP1250"},
    CodePageName{1251, "CP1251"},
    CodePageName{1252, "CP1252"},
    CodePageName{1253, "CP1253"},
    CodePageName{1254, "CP1254"},
    CodePageName{1255, "CP1255"},
    CodePageName{1256, "CP1256"},
    CodePageName{1257, "CP1257"},
    CodePageName{1258, "CP1258"},
    CodePageName{65001, "UTF-8"},
};

struct IconvCloser {
  void operator()(iconv_t cd) const { iconv_close(cd); }
};
using IconvPtr = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

struct OpenConverter {
  std::string to;
  std::string from;
  IconvPtr cd;
};

// The converter between two character sets, opened at its first use and reused after: opening
// one costs more than most conversions. Each thread keeps its own, as a converter has state
// while it works; there are at most a few hundred pairs. Null when iconv has no such converter.
// The caller puts it back to its initial state before use.
iconv_t ConverterFor(std::string_view to, std::string_view from) {
  thread_local std::vector<OpenConverter> converters;
  for (const auto& open : converters) {
    if (open.to == to && open.from == from) return open.cd.get();
  }
  OpenConverter open{std::string(to), std::string(from), nullptr};
  iconv_t raw = iconv_open(open.to.c_str(), open.from.c_str());
  if (raw == reinterpret_cast<iconv_t>(-1)) return nullptr;
  open.cd.reset(raw);
  converters.push_back(std::move(open));
  return raw;
}

// Whether every byte of text is ASCII, which every code page but the intermediate set writes
// alike.
bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

int Convert(std::string_view to, std::string_view from, std::string& destination,
            std::string_view text) {
  const std::string_view intermediate = kCodePages.front().encoding;  // UTF-16LE
  if (to != intermediate && from != intermediate && IsAscii(text)) {
    // Most names and subjects: no converter needed.
    if (ConverterFor(to, from) == nullptr) return kConverterUnavailable;
    destination.assign(text);
    return kCharsetOk;
  }
  iconv_t cd = ConverterFor(to, from);
  if (cd == nullptr) return kConverterUnavailable;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
  std::string out;
  std::array<char, 1024> chunk{};
  char* in = const_cast<char*>(text.data());  // iconv's interface is not const-correct
  size_t inLeft = text.size();
  while (true) {
    char* outPtr = chunk.data();
    size_t outLeft = chunk.size();
    size_t done = iconv(cd, inLeft ? &in : nullptr, inLeft ? &inLeft : nullptr, &outPtr,
                        &outLeft);
    out.append(chunk.data(), chunk.size() - outLeft);
    if (done != static_cast<size_t>(-1)) {
      if (inLeft == 0) break;  // input done; the next round flushes the shift state
      continue;
    }
    if (errno == E2BIG) continue;
    return errno == EINVAL ? kIncompleteText : kUnconvertibleText;
  }
  // Flush any pending shift state.
  char* outPtr = chunk.data();
  size_t outLeft = chunk.size();
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  out.append(chunk.data(), chunk.size() - outLeft);
  destination = std::move(out);
  return kCharsetOk;
}

// The iconv name of a code page, without making a string of it.
std::optional<std::string_view> EncodingOf(uint32_t codePage) {
  for (const auto& entry : kCodePages) {
    if (entry.codePage == codePage) return entry.encoding;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> CodePageEncoding(uint32_t codePage) {
  const auto encoding = EncodingOf(codePage);
  if (!encoding) return std::nullopt;
  return std::string(*encoding);
}

int LoadCodePage(CodePageTable& table, uint32_t codePage) {
  auto encoding = CodePageEncoding(codePage);
  if (!encoding || codePage == kIntermediateCharset) return kUnknownCodePage;
  table = CodePageTable{codePage, *encoding};
  return kCharsetOk;
}

int OpenConverter(std::optional<CharsetConverter>& handle, uint32_t /*context*/,
                  const ConvertOptions& /*options*/, const CodePageTable& table) {
  if (table.encoding.empty()) return kUnknownCodePage;
  handle = CharsetConverter{table.codePage, table.encoding};
  return kCharsetOk;
}

int OpenConverter(std::optional<CharsetConverter>& handle, uint32_t /*context*/,
                  const ConvertOptions& /*options*/, uint32_t intermediate) {
  if (intermediate != kIntermediateCharset) return kUnknownCodePage;
  handle = CharsetConverter{kIntermediateCharset, *CodePageEncoding(kIntermediateCharset)};
  return kCharsetOk;
}

void CloseConverter(std::optional<CharsetConverter>& handle) { handle.reset(); }

int ConvertText(const CharsetConverter& target, const CharsetConverter& source,
                std::string& destination, std::string_view text) {
  return Convert(target.encoding, source.encoding, destination, text);
}

int ConvertCodePage(uint32_t to, uint32_t from, std::string& destination, std::string_view text) {
  // Most names and subjects are ASCII, which needs no converter once the pair is known to have
  // one; each thread keeps the pairs it has met.
  thread_local std::vector<std::pair<uint32_t, uint32_t>> convertible;
  const bool ascii = to != kIntermediateCharset && from != kIntermediateCharset && IsAscii(text);
  if (ascii && std::find(convertible.begin(), convertible.end(), std::pair{to, from}) !=
                   convertible.end()) {
    destination.assign(text);
    return kCharsetOk;
  }
  const auto toName = EncodingOf(to);
  const auto fromName = EncodingOf(from);
  if (!toName || !fromName) return kUnknownCodePage;
  const int status = Convert(*toName, *fromName, destination, text);
  if (ascii && status == kCharsetOk) convertible.emplace_back(to, from);
  return status;
}

bool IsLeadByte(uint32_t codePage, unsigned char byte) {
  switch (codePage) {
    case 932:
      return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:
    case 949:
    case 950:
      return byte >= 0x81 && byte <= 0xFE;
    default:
      return false;
  }
}

}  // namespace platform

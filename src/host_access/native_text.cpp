#include "host_access/native_text.h"

#include <algorithm>
#include <cstdint>

#include "host_access/server_log.h"
#include "platform/velto_api.h"

namespace kvt {
namespace {

// A translation can make a text three times longer; the platform's target size is 16-bit.
constexpr std::size_t kMaxTranslationPiece = (0xFFFF - 1) / 3;

// The longest prefix of at most limit bytes that does not end inside a double-byte character.
std::size_t CharacterBoundary(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  while (end < limit) {
    const std::size_t step = platform::IsNativeLeadByte(static_cast<unsigned char>(text[end])) ? 2 : 1;
    if (end + step > limit) break;
    end += step;
  }
  return end == 0 ? std::min<std::size_t>(limit, 1) : end;
}

// The longest prefix of at most limit bytes that does not end inside a UTF-8 sequence.
std::size_t Utf8Boundary(std::string_view text, std::size_t limit) {
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end == 0 ? limit : end;
}

// One translation; a text that comes out empty has failed, unless it ends at once in a NUL.
std::optional<std::string> TranslatePiece(uint16_t mode, std::string_view text) {
  std::string translated;
  platform::TranslateText(mode, text, translated, static_cast<uint16_t>(3 * text.size() + 1));
  if (translated.empty() && !text.empty() && text.front() != '\0') return std::nullopt;
  return translated;
}

// The whole text: one too long for a single translation goes in pieces cut between characters
// (a native double-byte character, or a UTF-8 sequence on the way back).
std::optional<std::string> Translate(uint16_t mode, std::string_view text) {
  if (!text.empty() && text.size() <= kMaxTranslationPiece) return TranslatePiece(mode, text);
  std::string result;
  while (!text.empty()) {
    std::size_t piece = text.size();
    if (piece > kMaxTranslationPiece) {
      piece = mode == platform::kNativeToPlatform ? CharacterBoundary(text, kMaxTranslationPiece)
                                                  : Utf8Boundary(text, kMaxTranslationPiece);
    }
    const auto translated = TranslatePiece(mode, text.substr(0, piece));
    if (!translated) return std::nullopt;
    result += *translated;
    text.remove_prefix(piece);
  }
  return result;
}

std::optional<std::string> TranslateItemText(uint16_t mode, std::string_view text,
                                             std::string_view item) {
  auto translated = Translate(mode, text);
  if (!translated) LogUntranslatable(mode, item);
  return translated;
}

}  // namespace

void LogUntranslatable(uint16_t mode, std::string_view item) {
  const std::string name(item);
  ServerLogf(kLogDetail, "cannot translate item %s to the %s character set", name.c_str(),
             mode == platform::kNativeToPlatform ? "platform" : "native");
}

std::optional<std::string> ToPlatformText(std::string_view native, std::string_view item) {
  return TranslateItemText(platform::kNativeToPlatform, native, item);
}

std::optional<std::string> ToNativeText(std::string_view platformText, std::string_view item) {
  return TranslateItemText(platform::kPlatformToNative, platformText, item);
}

}  // namespace kvt

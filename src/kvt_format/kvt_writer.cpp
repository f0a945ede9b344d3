#include "kvt_format/kvt_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <new>
#include <variant>

#include "kvt_format/byte_search.h"
#include "kvt_format/value_codec.h"
#include "platform/charset_library.h"
#include "platform/support_library.h"

namespace kvt {
namespace {

constexpr std::size_t kChunkBytes = 74;
constexpr std::size_t kLongestHead = 11;
// Room reserved for a line, so that most texts are written without growing the buffer.
constexpr std::size_t kLineBytes = 96;

// The code page the message's texts are in: the reader converts into the native code page it
// noted; a message built from a notice has its texts in the code page it was made with.
uint32_t TextCodePage(const DecomposedMessage& message) {
  return message.nativeCodePage != 0 ? message.nativeCodePage : message.codePage;
}

class KvtWriter {
 public:
  KvtWriter(uint32_t codePage, std::size_t expectedBytes) : codePage_(codePage) {
    text_.reserve(expectedBytes);
  }

  // One line: the head ("%d:%u:" with a length, "%d::" without), the value bytes, CR LF.
  void AppendLine(int32_t keyword, std::string_view value) {
    // Room for the longest keyword (11 characters), the longest length (20) and both colons.
    std::array<char, 40> head{};
    char* end = std::to_chars(head.data(), head.data() + 11, keyword).ptr;
    *end++ = ':';
    if (HasFlag(keyword, kLengthPrefixed)) end = std::to_chars(end, end + 20, value.size()).ptr;
    *end++ = ':';
    // The head has always had room for eleven characters only.
    const auto headBytes = std::min(static_cast<std::size_t>(end - head.data()), kLongestHead);
    text_.append(head.data(), headBytes).append(value).append("\r\n", 2);
  }

  bool WriteKeywordValue(int32_t keyword, std::string_view value) {
    if (!HasFlag(keyword, kSplittable)) {
      // Without a length the value runs to the line end, so it cannot hold one.
      if (FindEither(value, 0, '\r', '\n') != value.size()) return false;
      AppendLine(keyword, value);
      return true;
    }
    int32_t lineKeyword = keyword;
    while (!value.empty()) {
      const std::size_t length = ChunkLength(value);
      AppendLine(lineKeyword, value.substr(0, length));
      value.remove_prefix(length);
      lineKeyword = KVT_CONTINUATION;
    }
    return true;
  }

  bool WriteFieldList(std::vector<DecomposedField>& fields) {
    for (auto& field : fields) {
      if (!IsKeyword(field.keyword)) return false;
      const ValueKind kind = KeywordKind(field.keyword);
      // A text is written from where it stands; other values are spelled out in one buffer
      // kept for the whole message.
      if (kind == ValueKind::Text && std::holds_alternative<ValueText>(field.value)) {
        if (!WriteKeywordValue(field.keyword, std::get<ValueText>(field.value))) return false;
        continue;
      }
      value_.clear();
      if (!AppendKvtValue(value_, kind, field.value) ||
          !WriteKeywordValue(field.keyword, value_)) {
        return false;
      }
    }
    return true;
  }

  void WriteNumber(int32_t keyword, uint32_t number) {
    std::array<char, 10> digits{};
    const char* end =
        std::to_chars(digits.data(), digits.data() + digits.size(), number & 0xFFFFu).ptr;
    AppendLine(keyword, {digits.data(), static_cast<std::size_t>(end - digits.data())});
  }

  std::string Take() { return std::move(text_); }

 private:
  // At most 74 bytes, ending on a character boundary of the code page; a chunk that would end
  // with a CR or a lead byte leaves that byte to the next line (unless it is all the chunk
  // holds), so that neither a CR LF pair nor a double-byte character is cut.
  std::size_t ChunkLength(std::string_view rest) const {
    std::size_t end = 0;
    std::size_t lastStart = 0;
    // Lead bytes of double-byte code pages are all above 0x80: a chunk without high bytes is
    // cut at its full length.
    if (!HasHighByte(rest.substr(0, kChunkBytes))) {
      end = std::min(rest.size(), kChunkBytes);
      lastStart = end - 1;
    }
    while (end < rest.size()) {
      const auto byte = static_cast<unsigned char>(rest[end]);
      const bool pair =
          byte > 0x80 && platform::IsLeadByte(codePage_, byte) && end + 1 < rest.size();
      const std::size_t step = pair ? 2 : 1;
      if (end + step > kChunkBytes) break;
      lastStart = end;
      end += step;
    }
    if (end > 1 && end - lastStart == 1) {
      const auto last = static_cast<unsigned char>(rest[lastStart]);
      if (last == '\r' || platform::IsLeadByte(codePage_, last)) --end;
    }
    return end;
  }

  uint32_t codePage_;
  std::string text_;
  std::string value_;
};

std::optional<std::string> Compose(DecomposedMessage& message) {
  std::size_t lines = message.fields.size() + 5;
  for (const auto& item : message.items) lines += (item ? item->fields.size() : 0) + 3;
  KvtWriter writer(TextCodePage(message), lines * kLineBytes);
  writer.AppendLine(KVT_BODYBEGIN, kKvtStamp);
  writer.WriteNumber(KVT_CODEPAGE, TextCodePage(message));
  if (!writer.WriteFieldList(message.fields)) return std::nullopt;
  writer.WriteNumber(KVT_TYPE, static_cast<uint32_t>(message.type));
  // The reader puts each item at the head, so the tail is the first item of the text.
  for (auto item = message.items.rbegin(); item != message.items.rend(); ++item) {
    if (!*item) return std::nullopt;
    writer.AppendLine(KVT_ITEMBEGIN, {});
    writer.WriteNumber(KVT_ITEMTYPE, static_cast<uint32_t>((*item)->itemType));
    if (!writer.WriteFieldList((*item)->fields)) return std::nullopt;
    writer.AppendLine(KVT_ITEMEND, {});
  }
  writer.AppendLine(KVT_BODYEND, {});
  return writer.Take();
}

}  // namespace

std::optional<std::string> KvtComposeKvt(DecomposedMessage& message) {
  try {
    return Compose(message);
  } catch (const std::bad_alloc&) {
    // The size of the block asked for is not known here.
    platform::ReportError(platform::kBlockAllocationFailed, 0);
    return std::nullopt;
  }
}

}  // namespace kvt

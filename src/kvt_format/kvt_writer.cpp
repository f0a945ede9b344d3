#include "kvt_format/kvt_writer.h"

#include <array>
#include <new>

#include "kvt_format/value_codec.h"
#include "platform/charset_library.h"
#include "platform/support_library.h"

namespace kvt {
namespace {

constexpr std::size_t kChunkBytes = 74;

// The code page the message's texts are in: the reader converts into the native code page it
// noted; a message built from a notice has its texts in the code page it was made with.
uint32_t TextCodePage(const DecomposedMessage& message) {
  return message.nativeCodePage != 0 ? message.nativeCodePage : message.codePage;
}

class KvtWriter {
 public:
  explicit KvtWriter(uint32_t codePage) : codePage_(codePage) {}

  // One line: the head ("%d:%u:" with a length, "%d::" without), the value bytes, CR LF.
  void AppendLine(int32_t keyword, std::string_view value) {
    std::array<char, 12> head{};
    const int length = HasFlag(keyword, kLengthPrefixed)
                           ? platform::FormatBounded(head.data(), head.size(), "%d:%u:", keyword,
                                                     static_cast<unsigned>(value.size()))
                           : platform::FormatBounded(head.data(), head.size(), "%d::", keyword);
    text_.append(head.data(), length).append(value).append("\r\n");
  }

  bool WriteKeywordValue(int32_t keyword, std::string_view value) {
    if (!HasFlag(keyword, kSplittable)) {
      // Without a length the value runs to the line end, so it cannot hold one.
      if (value.find_first_of("\r\n") != std::string_view::npos) return false;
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
      auto text = FormatKvtValue(KeywordKind(field.keyword), field.value);
      if (!text || !WriteKeywordValue(field.keyword, *text)) return false;
    }
    return true;
  }

  void WriteNumber(int32_t keyword, uint32_t number) {
    std::array<char, 11> buffer{};
    AppendLine(keyword,
               std::string_view(buffer.data(), platform::FormatBounded(buffer.data(), buffer.size(),
                                                                       "%u", number & 0xFFFFu)));
  }

  std::string Take() { return std::move(text_); }

 private:
  // At most 74 bytes, ending on a character boundary of the code page; a chunk that would end
  // with a CR or a lead byte leaves that byte to the next line (unless it is all the chunk
  // holds), so that neither a CR LF pair nor a double-byte character is cut.
  std::size_t ChunkLength(std::string_view rest) const {
    std::size_t end = 0;
    std::size_t lastStart = 0;
    while (end < rest.size()) {
      const bool pair = platform::IsLeadByte(codePage_, static_cast<unsigned char>(rest[end])) &&
                        end + 1 < rest.size();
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
};

std::optional<std::string> Compose(DecomposedMessage& message) {
  KvtWriter writer(TextCodePage(message));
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

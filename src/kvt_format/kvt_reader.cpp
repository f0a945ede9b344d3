#include "kvt_format/kvt_reader.h"

#include <algorithm>
#include <charconv>
#include <new>
#include <optional>
#include <utility>

#include "kvt_format/byte_search.h"
#include "kvt_format/code_page.h"
#include "kvt_format/value_codec.h"
#include "platform/support_library.h"

namespace kvt {
namespace {

constexpr uint32_t kDefaultTextCodePage = 1252;
constexpr int32_t kLongestValue = 74;
constexpr std::string_view kStep = "KvtDecomposeKvt";
constexpr std::size_t kUsualFieldCount = 16;
constexpr std::size_t kSmallestTextStorage = 256;

std::string KeywordName(int32_t keyword) {
  const std::string_view name = KeywordInfo(keyword).name;
  return name.empty() ? "keyword " + std::to_string(keyword) : std::string(name);
}

// What is wrong with a number outside low to high; none when it is within.
std::optional<std::string> OutsideRange(int32_t number, int32_t low, int32_t high) {
  if (number >= low && number <= high) return std::nullopt;
  return "value " + std::to_string(number) + " is outside " + std::to_string(low) + " to " +
         std::to_string(high);
}

// One keyword line as it stands in the text.
struct KvtLine {
  int32_t keyword = 0;
  std::string_view value;
  int valueBreaks = 0;      // lines ended inside a value of given length
  std::size_t lineEnd = 0;  // the first line break after the value, or the text end
};

// The reading of one text: the cursor, the body and item state and the value still
// collecting continuation lines live here, never in the message or in a global.
class KvtReader {
 public:
  KvtReader(std::string_view text, Failure* failure, uint32_t textCodePage)
      : text_(text), failure_(failure), textCodePage_(textCodePage) {}

  MessagePtr Read() {
    message_ = std::make_unique<DecomposedMessage>();
    // The texts of the values take less room than the text they are read from; a text that
    // converts to more bytes gets further blocks.
    message_->textStorage =
        std::make_shared<TextArena>(std::max(text_.size(), kSmallestTextStorage));
    message_->nativeCodePage = textCodePage_ != 0 ? textCodePage_ : platform::NativeCodePage();
    if (message_->nativeCodePage == kDefaultTextCodePage) {
      message_->codePage = kDefaultTextCodePage;
    } else if (!SetMessageCodePage(*message_, kDefaultTextCodePage)) {
      return Refuse(0, -1,
                    "texts in code page 1252 cannot be converted to the native code page " +
                        std::to_string(message_->nativeCodePage));
    }
    std::size_t position = 0;
    int line = 1;
    while (position < text_.size()) {
      // Each line is looked at once: its fields, then its value up to the line end, then the
      // run of breaks after it, whose count moves the line number on.
      KvtLine kvtLine;
      lineStart_ = position;
      const bool shaped = ParseLine(position, kvtLine);
      if (shaped && !ApplyLine(kvtLine.keyword, kvtLine.value, line)) return nullptr;
      int breaks = shaped ? kvtLine.valueBreaks : 0;
      position = SkipBreaks(shaped ? kvtLine.lineEnd : LineEnd(position), breaks);
      line += breaks;
    }
    // A value still waiting for continuation lines when the text ends is complete.
    if (pending_ && !ApplyPending()) return nullptr;
    if (!bodyBegun_) return Refuse(0, -1, "the text has no KVT_BODYBEGIN line");
    return std::move(message_);
  }

 private:
  static bool IsBreak(char c) { return c == '\r' || c == '\n'; }
  std::size_t LineEnd(std::size_t from) const { return FindEither(text_, from, '\r', '\n'); }
  // Steps over the run of line breaks at from, adding the lines they end to *breaks.
  std::size_t SkipBreaks(std::size_t from, int& breaks) const {
    // The usual CR LF before a line that starts with its keyword.
    if (from + 2 < text_.size() && text_[from] == '\r' && text_[from + 1] == '\n' &&
        !IsBreak(text_[from + 2])) {
      ++breaks;
      return from + 2;
    }
    for (; from < text_.size() && IsBreak(text_[from]); ++from) {
      if (EndsLine(from)) ++breaks;
    }
    return from;
  }
  // CR LF, a lone CR and a lone LF each end one line; i is a line break.
  bool EndsLine(std::size_t i) const {
    return text_[i] == '\n' || i + 1 >= text_.size() || text_[i + 1] != '\n';
  }
  // Lines ended by the breaks in [from, to).
  int CountBreaks(std::size_t from, std::size_t to) const {
    const std::string_view range = text_.substr(0, to);
    int breaks = 0;
    for (std::size_t i = FindEither(range, from, '\r', '\n'); i < to;
         i = FindEither(range, i + 1, '\r', '\n')) {
      if (EndsLine(i)) ++breaks;
    }
    return breaks;
  }

  // A field of up to two decimal digits (at least one when required) and the ':' after it;
  // the number goes to *number and from moves past the ':'. Anything else is no such field.
  bool NumberField(std::size_t& from, bool required, int32_t* number) const {
    const std::size_t left = text_.size() - from;
    const char* const at = text_.data() + from;
    auto digit = [](char c) { return static_cast<unsigned>(static_cast<unsigned char>(c) - '0'); };
    if (left >= 1 && at[0] == ':') {
      if (required) return false;
      *number = -1;
      from += 1;
    } else if (left >= 2 && digit(at[0]) <= 9 && at[1] == ':') {
      *number = static_cast<int32_t>(digit(at[0]));
      from += 2;
    } else if (left >= 3 && digit(at[0]) <= 9 && digit(at[1]) <= 9 && at[2] == ':') {
      *number = static_cast<int32_t>(10 * digit(at[0]) + digit(at[1]));
      from += 3;
    } else {
      return false;
    }
    return true;
  }

  // A line of KVT shape, or false for a line that is skipped: a keyword field of one or two
  // digits up to 52, a length field empty or of one or two digits up to 74, then the value.
  bool ParseLine(std::size_t start, KvtLine& line) const {
    std::size_t cursor = start;
    if (!NumberField(cursor, true, &line.keyword) || !IsKeyword(line.keyword)) return false;
    int32_t length = 0;
    if (!NumberField(cursor, false, &length)) return false;
    if (length < 0) {
      // The value runs to the line end, whatever byte stands before it.
      line.lineEnd = LineEnd(cursor);
      line.value = text_.substr(cursor, line.lineEnd - cursor);
      return true;
    }
    if (length > kLongestValue) return false;
    // A length that runs past the end of the text takes what there is.
    line.value = text_.substr(cursor, static_cast<std::size_t>(length));
    const std::size_t valueEnd = cursor + line.value.size();
    // One scan finds the line end; only a value that holds breaks itself is looked at again.
    line.lineEnd = LineEnd(cursor);
    if (line.lineEnd < valueEnd) {
      line.valueBreaks = CountBreaks(line.lineEnd, valueEnd);
      line.lineEnd = LineEnd(valueEnd);
    }
    return true;
  }

  bool ApplyLine(int32_t keyword, std::string_view value, int line) {
    if (keyword == KVT_CONTINUATION) {
      if (!pending_) {
        return RefuseLine(line, keyword, "continuation line without a value to continue");
      }
      // Only a value that really is continued is copied, once, into its own buffer.
      if (pending_->data() != joined_.data()) joined_.assign(*pending_);
      joined_.append(value);
      pending_ = joined_;
      return true;
    }
    if (pending_ && !ApplyPending()) return false;
    if (HasFlag(keyword, kSplittable)) {
      pending_ = value;
      pendingKeyword_ = keyword;
      pendingLine_ = line;
      return true;
    }
    // The code page that older writers declared for Western texts is read as what they are.
    if (keyword == KVT_CODEPAGE && value == "850" && message_->nativeCodePage == 1252) {
      value = "1252";
    }
    return ApplyKeyword(keyword, value, line);
  }

  bool ApplyPending() {
    const std::string_view value = *pending_;
    pending_.reset();
    return ApplyKeyword(pendingKeyword_, value, pendingLine_);
  }

  bool ApplyKeyword(int32_t keyword, std::string_view value, int line) {
    // The name is only spelled out when a line is refused.
    auto refuse = [&](const std::string& what) {
      return RefuseLine(line, keyword, KeywordName(keyword) + " " + what);
    };
    switch (keyword) {
      case KVT_BODYBEGIN:
        if (!message_->fields.empty()) return refuse("after message fields");
        if (inBody_) return refuse("inside the body");
        if (value != kKvtStamp) return refuse("value must be \"" + std::string(kKvtStamp) + "\"");
        inItem_ = false;
        inBody_ = true;
        bodyBegun_ = true;
        return true;
      case KVT_BODYEND:
        if (!inBody_) return refuse("outside the body");
        if (inItem_) return refuse("inside an item");
        if (message_->fields.empty()) return refuse("before any message field");
        if (!value.empty()) return refuse("value must be empty");
        inBody_ = false;
        return true;
      case KVT_TYPE: {
        if (!inBody_) return refuse("outside the body");
        if (inItem_) return refuse("inside an item");
        const int32_t type = platform::ParseLong(value);
        if (auto what = OutsideRange(type, 0, 32)) return refuse(*what);
        message_->type = type;
        message_->typeLine = line;
        return true;
      }
      case KVT_ITEMBEGIN:
        if (!inBody_) return refuse("outside the body");
        if (inItem_) return refuse("inside an item (items do not nest)");
        if (!value.empty()) return refuse("value must be empty");
        message_->items.push_front(std::make_shared<DecomposedItem>());
        message_->items.front()->textStorage = message_->textStorage;
        itemStart_ = lineStart_;
        inItem_ = true;
        return true;
      case KVT_ITEMEND:
        if (!inItem_) return refuse("outside an item");
        if (!value.empty()) return refuse("value must be empty");
        inItem_ = false;
        return true;
      case KVT_ITEMTYPE: {
        if (!inItem_ || message_->items.empty()) return refuse("outside an item");
        const int32_t itemType = platform::ParseLong(value);
        if (auto what = OutsideRange(itemType, 1, 3)) return refuse(*what);
        message_->items.front()->itemType = itemType;
        return true;
      }
      case KVT_CODEPAGE: {
        if (!inBody_) return refuse("outside the body");
        if (!message_->fields.empty()) return refuse("after message fields");
        const int32_t codePage = platform::ParseLong(value);
        // 0 would close the converters; texts after it are converted as before.
        if (codePage == 0) return true;
        if (codePage < 0 || !SetMessageCodePage(*message_, static_cast<uint32_t>(codePage))) {
          return refuse("code page " + std::to_string(codePage) +
                        " cannot be converted to the native code page " +
                        std::to_string(message_->nativeCodePage));
        }
        return true;
      }
      default:
        return ApplyField(keyword, value, line, refuse);
    }
  }

  template <typename Refuse>
  bool ApplyField(int32_t keyword, std::string_view value, int line, Refuse& refuse) {
    if (!inBody_) return refuse("outside the body");
    // Structure lines never come here: they are read as structure.
    if (PlaceOfField(keyword, inItem_) == FieldPlace::kNotInItem) {
      return refuse("may not stand inside an item");
    }
    auto& fields = inItem_ ? message_->items.front()->fields : message_->fields;
    if (!inItem_ && fields.empty()) messageFieldsStart_ = lineStart_;
    MakeRoom(fields, inItem_ ? itemStart_ : messageFieldsStart_);
    // The value is built where it stays; a field that cannot be read is taken back.
    DecomposedField& field = fields.emplace_back();
    field.keyword = keyword;
    field.line = line;
    std::string why;
    if (!ParseKvtValueInto(*message_, KeywordKind(keyword), value, field.value, &why)) {
      fields.pop_back();
      return refuse("value cannot be read: " + why);
    }
    return true;
  }

  // Room for a usual list at once; a list that outgrows it gets room for as many fields as the
  // rest of the text holds at the rate the list has been filled (at least as many again), so
  // that a list of thousands of attendees is moved once or twice, not a dozen times. A field
  // takes at least four bytes of text, so no estimate is beyond what the text could fill.
  void MakeRoom(std::vector<DecomposedField>& fields, std::size_t listStart) const {
    if (fields.size() < fields.capacity()) return;
    if (fields.capacity() == 0) {
      fields.reserve(kUsualFieldCount);
      return;
    }
    const std::size_t used = std::max<std::size_t>(lineStart_ - listStart, 1);
    const std::size_t left = text_.size() - lineStart_;
    const std::size_t expected = fields.size() * left / used;
    fields.reserve(fields.size() + std::max(fields.size(), expected + expected / 8));
  }

  bool RefuseLine(int line, int32_t keyword, std::string reason) {
    if (failure_ != nullptr) {
      *failure_ = Failure{std::string(kStep), keyword < 0 ? std::string() : KeywordName(keyword),
                          line, std::move(reason)};
    }
    return false;
  }
  MessagePtr Refuse(int line, int32_t keyword, std::string reason) {
    RefuseLine(line, keyword, std::move(reason));
    return nullptr;
  }

  std::string_view text_;
  Failure* failure_;
  uint32_t textCodePage_;  // the texts are converted into it; 0: the native code page
  MessagePtr message_;
  bool inItem_ = false;
  bool inBody_ = false;
  bool bodyBegun_ = false;
  // Where the line being read, the current item and the message's fields begin in the text.
  std::size_t lineStart_ = 0;
  std::size_t itemStart_ = 0;
  std::size_t messageFieldsStart_ = 0;
  // The value still collecting continuation lines: a view of the text until a continuation
  // comes, then of joined_.
  std::optional<std::string_view> pending_;
  std::string joined_;
  int32_t pendingKeyword_ = 0;
  int pendingLine_ = 0;
};

}  // namespace

std::optional<uint32_t> DeclaredCodePage(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    if (const std::size_t second = line.find(':', 3);
        line.starts_with("50:") && second != std::string_view::npos) {
      const std::string_view digits = line.substr(second + 1);
      uint32_t number = 0;
      auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
      if (error != std::errc() || stop != digits.data() + digits.size()) return std::nullopt;
      return number;
    }
    at = end + 1;
  }
  return std::nullopt;
}

MessagePtr KvtDecomposeKvt(std::string_view text, Failure* failure, uint32_t textCodePage) {
  text = text.substr(0, text.find('\0'));
  try {
    return KvtReader(text, failure, textCodePage).Read();
  } catch (const std::bad_alloc&) {
    // The size of the block asked for is not known here.
    platform::ReportError(platform::kLocalAllocationFailed, 0);
    if (failure != nullptr) *failure = Failure{std::string(kStep), "", 0, "out of memory"};
    return nullptr;
  }
}

}  // namespace kvt

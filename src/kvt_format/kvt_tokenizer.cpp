#include "kvt_format/kvt_tokenizer.h"

#include "kvt_format/byte_search.h"

namespace kvt {

void KvtTokenizer::Start(std::string_view text) {
  text_ = text;
  position_ = 0;
  finished_ = false;
}

std::optional<std::string_view> KvtTokenizer::Next(std::string_view delimiters, char* found) {
  if (found != nullptr) *found = '\0';
  if (finished_) return std::nullopt;
  const std::size_t begin = position_;
  // One pass over the bytes, stopping only at an ESC or a delimiter; a single delimiter, the
  // common case, is looked for eight bytes at a time.
  const std::size_t size = text_.size();
  const bool single = delimiters.size() == 1;
  auto nextStop = [&](std::size_t from) {
    if (single) return FindEither(text_, from, kEscape, delimiters[0]);
    for (; from < size; ++from) {
      const char c = text_[from];
      if (c == kEscape) return from;
      for (const char delimiter : delimiters) {
        if (c == delimiter) return from;
      }
    }
    return from;
  };
  for (std::size_t i = nextStop(begin); i < size; i = nextStop(i)) {
    if (text_[i] == kEscape) {
      // An ESC that is the last character escapes nothing.
      i += i + 1 < size ? 2 : 1;
      continue;
    }
    if (found != nullptr) *found = text_[i];
    position_ = i + 1;
    return text_.substr(begin, i - begin);
  }
  position_ = text_.size();
  finished_ = true;
  return text_.substr(begin);
}

std::optional<std::string_view> KvtTokenizer::Rest() const {
  if (finished_) return std::nullopt;
  return text_.substr(position_);
}

}  // namespace kvt

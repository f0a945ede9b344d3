#include "kvt_format/kvt_tokenizer.h"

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
  // One pass over the bytes; the few delimiters are compared in place rather than searched
  // for each byte.
  const char* const data = text_.data();
  const std::size_t size = text_.size();
  for (std::size_t i = begin; i < size; ++i) {
    const char c = data[i];
    if (c == kEscape) {
      // An ESC that is the last character escapes nothing.
      if (i + 1 < size) ++i;
      continue;
    }
    for (const char delimiter : delimiters) {
      if (c != delimiter) continue;
      if (found != nullptr) *found = c;
      position_ = i + 1;
      return text_.substr(begin, i - begin);
    }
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

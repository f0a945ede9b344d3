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
  for (std::size_t i = begin; i < text_.size(); ++i) {
    if (text_[i] == kEscape) {
      // An ESC that is the last character escapes nothing.
      if (i + 1 < text_.size()) ++i;
      continue;
    }
    if (delimiters.find(text_[i]) != std::string_view::npos) {
      if (found != nullptr) *found = text_[i];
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

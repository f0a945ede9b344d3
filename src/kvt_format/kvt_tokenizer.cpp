#include "kvt_format/kvt_tokenizer.h"

#include <algorithm>
#include <array>
#include <string>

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
  // One pass over the bytes, stopping only at an ESC or a delimiter.
  std::array<char, 8> few{kEscape};
  std::string many;
  std::string_view wanted;
  if (delimiters.size() < few.size()) {
    std::copy(delimiters.begin(), delimiters.end(), few.begin() + 1);
    wanted = std::string_view(few.data(), delimiters.size() + 1);
  } else {
    many = kEscape + std::string(delimiters);
    wanted = many;
  }
  const std::size_t size = text_.size();
  for (std::size_t i = FindFirstOf(text_, begin, wanted); i < size;
       i = FindFirstOf(text_, i, wanted)) {
    const char c = text_[i];
    if (c == kEscape) {
      // An ESC that is the last character escapes nothing.
      i += i + 1 < size ? 2 : 1;
      continue;
    }
    if (found != nullptr) *found = c;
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

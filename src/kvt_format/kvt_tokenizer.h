#pragma once

// Splits a KVT text into tokens at delimiter characters. An ESC byte (27) protects the
// character after it: that character is never taken as a delimiter, and both stay in the
// token. The cursor belongs to one tokenizer object, so readings never share it.

#include <cstddef>
#include <optional>
#include <string_view>

namespace kvt {

inline constexpr char kEscape = '\x1b';

class KvtTokenizer {
 public:
  KvtTokenizer() = default;
  explicit KvtTokenizer(std::string_view text) { Start(text); }

  // Starts a new scan of text.
  void Start(std::string_view text);

  // The next token: up to the first unescaped delimiter, which is stepped over and stored in
  // *found. Without a delimiter before the end, the rest of the text is the token and *found
  // is 0; after that, and on a tokenizer that was never started, there is no token.
  std::optional<std::string_view> Next(std::string_view delimiters, char* found = nullptr);

  // The rest of the text from the cursor, without moving it; none once the scan is over.
  std::optional<std::string_view> Rest() const;

  // Offset of the cursor in the scanned text.
  std::size_t Position() const { return position_; }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
  bool finished_ = true;
};

}  // namespace kvt

#include "cli/json_stream.h"

#include <algorithm>

namespace kvtconv {

void JsonStream::Indent(std::size_t depth) {
  static constexpr std::string_view kSpaces = "                                ";
  for (std::size_t n = 2 * depth; n > 0;) {
    const std::size_t step = std::min(n, kSpaces.size());
    out_.write(kSpaces.data(), static_cast<std::streamsize>(step));
    n -= step;
  }
}

void JsonStream::StartEntry() {
  if (afterKey_) {  // a member's value follows its key on the same line
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  out_.write(level.empty ? "\n" : ",\n", level.empty ? 1 : 2);
  level.empty = false;
  Indent(levels_.size());
}

void JsonStream::Open(char open, char close) {
  StartEntry();
  out_.put(open);
  levels_.push_back({close});
}

void JsonStream::End() {
  const Level level = levels_.back();
  levels_.pop_back();
  if (!level.empty) {
    out_.put('\n');
    Indent(levels_.size());
  }
  out_.put(level.close);
  if (levels_.empty()) out_.put('\n');
}

void JsonStream::Key(std::string_view key) {
  StartEntry();
  piece_ = nlohmann::ordered_json(key).dump(-1, ' ', false,
                                            nlohmann::ordered_json::error_handler_t::strict);
  out_.write(piece_.data(), static_cast<std::streamsize>(piece_.size()));
  out_.write(": ", 2);
  afterKey_ = true;
}

void JsonStream::Value(const nlohmann::ordered_json& value) {
  StartEntry();
  piece_ = value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  // A dumped string holds no raw line end: each one starts a line of the value's own layout,
  // which moves in by the depth where the value stands.
  std::size_t from = 0;
  for (std::size_t end = piece_.find('\n'); end != std::string::npos;
       from = end + 1, end = piece_.find('\n', from)) {
    out_.write(piece_.data() + from, static_cast<std::streamsize>(end + 1 - from));
    Indent(levels_.size());
  }
  out_.write(piece_.data() + from, static_cast<std::streamsize>(piece_.size() - from));
  if (levels_.empty()) out_.put('\n');
}

}  // namespace kvtconv

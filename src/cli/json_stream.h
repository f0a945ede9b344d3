#pragma once

// JSON written as it is made, byte for byte as PrintJson prints the whole document (two-space
// indent, UTF-8, one trailing newline): a large message never stands in memory as a document
// and again as its text. Containers are opened and closed here; each value inside them is a
// small document, dumped at the depth where it stands.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kvtconv {

class JsonStream {
 public:
  explicit JsonStream(std::ostream& out) : out_(out) {}

  void BeginObject() { Open('{', '}'); }
  void BeginArray() { Open('[', ']'); }
  // Closes the innermost container; after the outermost, ends the line.
  void End();
  // The key of the next member of the open object.
  void Key(std::string_view key);
  // A whole value: a member's after Key, or an element of the open array.
  void Value(const nlohmann::ordered_json& value);
  void Member(std::string_view key, const nlohmann::ordered_json& value) {
    Key(key);
    Value(value);
  }

 private:
  struct Level {
    char close;
    bool empty = true;
  };

  void Open(char open, char close);
  // Before a key, an element or a container standing in an array: the separator and the line.
  void StartEntry();
  void Indent(std::size_t depth);

  std::ostream& out_;
  std::vector<Level> levels_;
  bool afterKey_ = false;
  std::string piece_;  // reused for each value's text
};

}  // namespace kvtconv

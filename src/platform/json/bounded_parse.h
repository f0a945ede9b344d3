#pragma once

// JSON text parsed with a bound on its nesting. Every document the tool reads (a note, an
// address book, a decomposed message) nests a few levels; a deeper one is refused before
// anything that walks it recursively could exhaust the stack.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/json/note_json.h"

namespace platform::json {

// At most this many objects and arrays nested in one another, whatever the innermost holds: 64
// arrays pass and 65 do not, as 64 objects pass and 65 do not.
inline constexpr int kMaxJsonDepth = 64;

// What a reader throws at the first object or array opened inside kMaxJsonDepth others.
inline JsonError TooDeeplyNested() {
  return JsonError("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
}

// The library's document builder, with a count of the containers open. Built over the plain
// builder, not the library's callback parser: that one looks through the whole enclosing array
// at the end of each object in it, which makes a list of n objects cost n squared.
template <typename Json>
class BoundedDocumentBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
  using Builder = nlohmann::detail::json_sax_dom_parser<Json>;

 public:
  explicit BoundedDocumentBuilder(Json& result) : Builder(result, true) {}
  bool start_object(std::size_t size) {
    Open();
    return Builder::start_object(size);
  }
  bool end_object() {
    --open_;
    return Builder::end_object();
  }
  bool start_array(std::size_t size) {
    Open();
    return Builder::start_array(size);
  }
  bool end_array() {
    --open_;
    return Builder::end_array();
  }

 private:
  void Open() {
    if (++open_ > kMaxJsonDepth) throw TooDeeplyNested();
  }
  int open_ = 0;
};

// Throws nlohmann's parse_error or out_of_range (a number no double holds) for bad text, and
// JsonError for text nested deeper than kMaxJsonDepth. Linear in the text.
template <typename Json>
Json ParseBoundedJson(std::string_view text) {
  Json result;
  BoundedDocumentBuilder<Json> builder(result);
  Json::sax_parse(text, &builder);
  return result;
}

}  // namespace platform::json

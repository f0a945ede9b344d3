#pragma once

// What writing and reading a message's JSON share: the fault each throws inside and catches at
// its entry functions, the name of a field's place and the keys of a person's optional texts.
// For those two files only.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "conversion_context/conversion_context.h"
#include "kvt_format/keyword_table.h"

namespace kvtconv::message_json {

using kvt::kUtf8CodePage;

// A fault in the input, or a text that cannot be converted.
class JsonFault : public std::runtime_error {
 public:
  JsonFault(const std::string& where, const std::string& what)
      : std::runtime_error(where + ": " + what) {}
};

// "items[0].fields[2] (KVT_SENDER)": the list, the index and the keyword's name where it has one.
inline std::string FieldPlace(const std::string& list, std::size_t index, int32_t keyword) {
  std::string place = list + "[" + std::to_string(index) + "]";
  if (kvt::IsKeyword(keyword) && !kvt::KeywordInfo(keyword).name.empty()) {
    place += " (" + std::string(kvt::KeywordInfo(keyword).name) + ")";
  }
  return place;
}

// The optional texts of a person in the order of their JSON keys.
template <typename Person>
auto PersonOptionalTexts(Person& person) {
  using Text = decltype(&person.calendarServer);
  return std::array<std::pair<const char*, Text>, 5>{{{"calendarServer", &person.calendarServer},
                                                      {"calendarPath", &person.calendarPath},
                                                      {"agentName", &person.agentName},
                                                      {"reference", &person.reference},
                                                      {"extraText", &person.extraText}}};
}

}  // namespace kvtconv::message_json

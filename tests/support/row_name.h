#pragma once

// Names the rows of a parameterised test after their `name` member, as INSTANTIATE_TEST_SUITE_P
// takes them: "no kalvero recipient" is the row "no_kalvero_recipient".

#include <cctype>
#include <string>

namespace kvt::testing {

// A text as gtest takes it for a row's name: every character but letters and digits becomes '_'.
inline std::string GtestName(std::string text) {
  for (char& c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return text;
}

struct RowName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return GtestName(std::string(info.param.name));
  }
};

}  // namespace kvt::testing

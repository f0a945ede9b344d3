#pragma once

// Names the rows of a parameterised test after their `name` member, as INSTANTIATE_TEST_SUITE_P
// takes them: "no kalvero recipient" is the row "no_kalvero_recipient".

#include <cctype>
#include <string>

namespace kvt::testing {

struct RowName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    std::string name(info.param.name);
    for (char& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
  }
};

}  // namespace kvt::testing

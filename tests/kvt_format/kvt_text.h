#pragma once

// Small helpers for tests of KVT text: lines joined into a text, and a model fixture.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/velto_api.h"

namespace kvt::testing {

inline constexpr std::string_view kBodyBeginLine = "0::0|1|400158896";

// The lines, each followed by lineEnd.
inline std::string KvtText(std::initializer_list<std::string_view> lines,
                           std::string_view lineEnd = "\r\n") {
  std::string text;
  for (std::string_view line : lines) text.append(line).append(lineEnd);
  return text;
}

// A line "keyword:length:value" of a value whose length is counted here.
inline std::string LengthLine(int keyword, std::string_view value) {
  return std::to_string(keyword) + ":" + std::to_string(value.size()) + ":" + std::string(value);
}

class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::ResetPlatform(); }
};

}  // namespace kvt::testing

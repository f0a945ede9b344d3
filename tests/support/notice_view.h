#pragma once

// A note's items as NOTE JSON shows them, for assertions on what a conversion wrote.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/velto_api.h"

namespace kvt::testing {

class NoticeView {
 public:
  // A snapshot of the note's items as they are now.
  explicit NoticeView(platform::NoteHandle note);

  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  int Count(std::string_view name) const;
  // The value of the first item of that name (text, number, ISO time, list, ...); null when the
  // note has no such item.
  nlohmann::json Value(std::string_view name) const;
  std::string Type(std::string_view name) const;
  // Every item of that name, in order.
  std::vector<nlohmann::json> Values(std::string_view name) const;
  // Item names in the order the items were first written.
  std::vector<std::string> Names() const;
  const nlohmann::json& json() const { return json_; }

 private:
  const nlohmann::json* Find(std::string_view name) const;
  nlohmann::json json_;
};

}  // namespace kvt::testing

#pragma once

// Pairs of foreign UIDs and unique ids held in memory only: for runs that must write no file,
// such as the fuzz target and the tests.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ical_bridge/bridge.h"

namespace kvt::ical {

class MemoryUidPairing final : public UidPairing {
 public:
  bool UidFor(std::string_view uniqueId, std::optional<std::string>& uid, std::string&) override {
    uid.reset();
    for (const auto& [u, id] : pairs_) {
      if (id == uniqueId) uid = u;
    }
    return true;
  }
  bool UniqueIdFor(std::string_view uid, std::optional<std::string>& uniqueId,
                   std::string&) override {
    auto found = pairs_.find(std::string(uid));
    uniqueId = found == pairs_.end() ? std::nullopt : std::optional(found->second);
    return true;
  }
  bool Record(std::string_view uid, std::string_view uniqueId, std::string&) override {
    return pairs_.emplace(std::string(uid), std::string(uniqueId)).second;
  }
  std::size_t size() const { return pairs_.size(); }

 private:
  std::map<std::string, std::string> pairs_;
};

}  // namespace kvt::ical

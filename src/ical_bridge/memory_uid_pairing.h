/*
 * Keeps each UID and unique id pair in one std::map keyed by UID, so a lookup by UID is a map
 * search while one by unique id scans every pair. The Result-returning UidPairing methods call the
 * PairingStore ones and drop their unused error text; Pair and Record both add pairs, but only
 * Pair refuses a unique id already paired.
 */
#pragma once

// Pairs of foreign UIDs and unique ids held in memory only: for runs that must write no file,
// such as the fuzz target and the tests.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "conversion_context/pairing_store.h"
#include "ical_bridge/bridge.h"
#include "kvt_format/result.h"

namespace kvt::ical {

class MemoryUidPairing final : public UidPairing, public PairingStore {
 public:
  Result<std::optional<std::string>> UidFor(std::string_view uniqueId) override {
    std::optional<std::string> uid;
    std::string none;
    UidFor(uniqueId, uid, none);
    return uid;
  }
  Result<std::optional<std::string>> UniqueIdFor(std::string_view uid) override {
    std::optional<std::string> uniqueId;
    std::string none;
    UniqueIdFor(uid, uniqueId, none);
    return uniqueId;
  }
  Result<std::string> Pair(std::string_view uid, std::string_view uniqueId) override {
    // A UID already paired returns its stored unique id, whatever uniqueId was passed.
    if (auto found = pairs_.find(std::string(uid)); found != pairs_.end()) return found->second;
    std::optional<std::string> taken;
    std::string none;
    UidFor(uniqueId, taken, none);
    if (taken) {
      Failure failure;
      failure.step = "pairing store";
      failure.reason = "the unique id is paired with another UID";
      return failure;
    }
    return pairs_.emplace(std::string(uid), std::string(uniqueId)).first->second;
  }

  bool UidFor(std::string_view uniqueId, std::optional<std::string>& uid, std::string&) override {
    uid.reset();
    // With several UIDs for one unique id, the one sorting last wins.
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
    // False, keeping the stored pair, when the UID is already paired.
    return pairs_.emplace(std::string(uid), std::string(uniqueId)).second;
  }
  std::size_t size() const { return pairs_.size(); }

 private:
  std::map<std::string, std::string> pairs_;
};

}  // namespace kvt::ical

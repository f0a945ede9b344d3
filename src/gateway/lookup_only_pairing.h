#pragma once

// Pairs read from a live store and never written to it: a new pair is kept for the one call, so
// that trying a message against a running gateway's store decides as the gateway would (a UID
// it paired before keeps its unique id) and leaves the store as it was.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ical_bridge/bridge.h"
#include "ical_bridge/memory_uid_pairing.h"

namespace kvt::gateway {

class LookupOnlyPairing final : public ical::UidPairing {
 public:
  // None, with error, when a store exists at path and cannot be read.
  static std::unique_ptr<LookupOnlyPairing> Open(const std::string& path, std::string& error);

  bool UidFor(std::string_view uniqueId, std::optional<std::string>& uid,
              std::string& error) override;
  bool UniqueIdFor(std::string_view uid, std::optional<std::string>& uniqueId,
                   std::string& error) override;
  bool Record(std::string_view uid, std::string_view uniqueId, std::string& error) override;
  std::optional<std::string> StoreFailure() const override { return live_->StoreFailure(); }

 private:
  explicit LookupOnlyPairing(std::unique_ptr<ical::UidPairing> live) : live_(std::move(live)) {}
  std::unique_ptr<ical::UidPairing> live_;
  ical::MemoryUidPairing made_;  // the pairs of this call
};

}  // namespace kvt::gateway

#pragma once

// The pairing store a caller lends a decision through its context, as the iCalendar bridge asks
// it. A call the store answers with a Failure is the store's failure (the message waits for a
// usable store); a UID another gateway paired first with another unique id is a side taken.

#include <optional>
#include <string>
#include <string_view>

#include "conversion_context/pairing_store.h"
#include "ical_bridge/bridge.h"

namespace kvt::gateway {

class ContextPairs final : public ical::UidPairing {
 public:
  explicit ContextPairs(PairingStore& store) : store_(store) {}

  bool UidFor(std::string_view uniqueId, std::optional<std::string>& uid,
              std::string& error) override;
  bool UniqueIdFor(std::string_view uid, std::optional<std::string>& uniqueId,
                   std::string& error) override;
  bool Record(std::string_view uid, std::string_view uniqueId, std::string& error) override;
  bool RecordsPairs() const override { return store_.RecordsPairs(); }
  std::optional<std::string> StoreFailure() const override { return failure_; }

 private:
  bool Failed(const Failure& failure, std::string& error);

  PairingStore& store_;
  std::optional<std::string> failure_;
};

}  // namespace kvt::gateway

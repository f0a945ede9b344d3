/*
 * Adapts a PairingStore to the bridge's UidPairing calls, turning each Result into a bool and an
 * error text, and keeping the first store failure for StoreFailure.
 */
#include "gateway/context_pairs.h"

namespace kvt::gateway {

bool ContextPairs::Failed(const Failure& failure, std::string& error) {
  error = failure.reason;
  // Only the first store failure is kept; later ones still fill error.
  if (!failure_) failure_ = error;
  return false;
}

bool ContextPairs::UidFor(std::string_view uniqueId, std::optional<std::string>& uid,
                          std::string& error) {
  auto found = store_.UidFor(uniqueId);
  if (!found) return Failed(found.failure(), error);
  uid = std::move(*found);
  return true;
}

bool ContextPairs::UniqueIdFor(std::string_view uid, std::optional<std::string>& uniqueId,
                               std::string& error) {
  auto found = store_.UniqueIdFor(uid);
  if (!found) return Failed(found.failure(), error);
  uniqueId = std::move(*found);
  return true;
}

bool ContextPairs::Record(std::string_view uid, std::string_view uniqueId, std::string& error) {
  auto paired = store_.Pair(uid, uniqueId);
  if (!paired) return Failed(paired.failure(), error);
  // The store kept an earlier pair for this UID. That is a side taken, not a store failure, so
  // failure_ stays unset.
  if (*paired != uniqueId) {
    error = "the UID " + std::string(uid) + " is paired with another unique id already";
    return false;
  }
  return true;
}

}  // namespace kvt::gateway

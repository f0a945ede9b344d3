/*
 * Answers UID lookups from this call's own pairs first and from the live store second. New pairs
 * go only to the in-memory map, so the store is never written.
 */
#include "gateway/lookup_only_pairing.h"

#include "ical_bridge/uid_store.h"

namespace kvt::gateway {

std::unique_ptr<LookupOnlyPairing> LookupOnlyPairing::Open(const std::string& path,
                                                           std::string& error) {
  auto live = ical::SqliteUidStore::OpenForReading(path, error);
  if (!live) return nullptr;
  return std::unique_ptr<LookupOnlyPairing>(new LookupOnlyPairing(std::move(live)));
}

bool LookupOnlyPairing::UidFor(std::string_view uniqueId, std::optional<std::string>& uid,
                               std::string& error) {
  if (!made_.UidFor(uniqueId, uid, error)) return false;
  // On a memory miss the live store answers. A failure in either returns false with error set.
  return uid.has_value() || live_->UidFor(uniqueId, uid, error);
}

bool LookupOnlyPairing::UniqueIdFor(std::string_view uid, std::optional<std::string>& uniqueId,
                                    std::string& error) {
  if (!made_.UniqueIdFor(uid, uniqueId, error)) return false;
  return uniqueId.has_value() || live_->UniqueIdFor(uid, uniqueId, error);
}

bool LookupOnlyPairing::Record(std::string_view uid, std::string_view uniqueId,
                               std::string& error) {
  std::optional<std::string> taken;
  // A UID the live store already pairs is refused, so a trial cannot give it a second unique id.
  if (!live_->UniqueIdFor(uid, taken, error)) return false;
  if (taken) {
    error = "the UID is paired already";
    return false;
  }
  return made_.Record(uid, uniqueId, error);
}

}  // namespace kvt::gateway

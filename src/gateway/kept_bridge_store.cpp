/*
 * Keeps one SQLite UID store open across decisions and lends it to each run through a
 * LentBridgeStore wrapper. Lend opens the store again when the path differs, when the file's
 * device and inode changed, or after a failed run dropped it, and it expires old pairs on opening
 * and then once every 24 hours. The wrapper forwards each call and, when it is destroyed, ends the
 * run and drops the store if any call failed.
 */
#include "gateway/kept_bridge_store.h"

#include <sys/stat.h>

namespace kvt::gateway {

// Forwards one run's calls to the kept store; a failure drops the store when the run ends.
class LentBridgeStore final : public ical::UidPairing {
 public:
  explicit LentBridgeStore(KeptBridgeStore& keeper) : keeper_(keeper) {}
  // Ends the run on the kept store; after any failed call the store is released, so the next Lend
  // opens it again.
  ~LentBridgeStore() override {
    if (!keeper_.store_) return;
    keeper_.store_->EndRun();
    if (failed_) keeper_.store_.reset();
  }

  bool UidFor(std::string_view uniqueId, std::optional<std::string>& uid,
              std::string& error) override {
    return Noted(keeper_.store_->UidFor(uniqueId, uid, error));
  }
  bool UniqueIdFor(std::string_view uid, std::optional<std::string>& uniqueId,
                   std::string& error) override {
    return Noted(keeper_.store_->UniqueIdFor(uid, uniqueId, error));
  }
  // A refusal here may only say that a side is taken; the store is opened again all the same,
  // which costs one message an open.
  bool Record(std::string_view uid, std::string_view uniqueId, std::string& error) override {
    return Noted(keeper_.store_->Record(uid, uniqueId, error));
  }
  bool RecordsPairs() const override { return keeper_.store_->RecordsPairs(); }
  std::optional<std::string> StoreFailure() const override {
    return keeper_.store_->StoreFailure();
  }

 private:
  // Once a call in a run fails, the failure is remembered whatever later calls return.
  bool Noted(bool ok) {
    failed_ = failed_ || !ok;
    return ok;
  }
  KeptBridgeStore& keeper_;
  bool failed_ = false;
};

bool KeptBridgeStore::StillTheFileAt(const std::string& path) const {
  struct stat status {};
  // Reuse needs an open store, the same path, and a file that is still at the same device and
  // inode; a failed stat counts as a changed file.
  return store_ && path == path_ && stat(path.c_str(), &status) == 0 && status.st_dev == device_ &&
         status.st_ino == inode_;
}

std::unique_ptr<ical::UidPairing> KeptBridgeStore::Lend(const std::string& path, std::string& error,
                                                        int keepDays) {
  const auto now = std::chrono::steady_clock::now();
  if (!StillTheFileAt(path)) {
    store_.reset();
    auto opened = ical::SqliteUidStore::Open(path, error);
    struct stat status {};
    if (!opened || stat(path.c_str(), &status) != 0) return nullptr;
    // A failed expiry right after opening lends nothing and keeps nothing open.
    if (!opened->Expire(keepDays, error)) return nullptr;
    store_ = std::move(opened);
    path_ = path;
    device_ = status.st_dev;
    inode_ = status.st_ino;
    expiredAt_ = now;
  } else if (now - expiredAt_ > std::chrono::hours(24)) {
    expiredAt_ = now;
    if (!store_->Expire(keepDays, error)) {
      store_.reset();
      return nullptr;
    }
  }
  return std::make_unique<LentBridgeStore>(*this);
}

}  // namespace kvt::gateway

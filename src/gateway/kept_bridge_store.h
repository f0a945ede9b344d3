#pragma once

// The bridge's store, kept open from one decision to the next: opening it and reading its
// schema cost a converted message more than its lookups do. One is kept by each thread that
// decides, each decision lent it for its run.
//
// The store is opened again when the settings name another file, when the file at the path is
// no longer the one open (moved away, removed, replaced by a restore), and after a run that met
// a failure of the store, so that what a new file or a mended one holds is what the next
// message sees.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

#include "ical_bridge/bridge.h"
#include "ical_bridge/uid_store.h"

namespace kvt::gateway {

class KeptBridgeStore {
 public:
  // The store at path lent for one run; none, with error, when it cannot be opened. The run's
  // pairing is ended when the lent store is released; the KeptBridgeStore must outlive it.
  // Pairs unused for keepDays (0: none) are dropped when the store is opened and once a day.
  std::unique_ptr<ical::UidPairing> Lend(const std::string& path, std::string& error,
                                         int keepDays = 0);

 private:
  friend class LentBridgeStore;
  bool StillTheFileAt(const std::string& path) const;

  std::unique_ptr<ical::SqliteUidStore> store_;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::chrono::steady_clock::time_point expiredAt_;
};

}  // namespace kvt::gateway

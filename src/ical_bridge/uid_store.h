#pragma once

// The bridge's own store (SQLite): which foreign UID stands for which KVT unique id. One table of
// pairs, each side unique. It says who meets whom: the file is created readable and writable by
// its owner only, in folders (those it has to make) open to their owner only.
//
// Runs on one store at once, such as one invitation reaching several recipients at the same
// moment, wait for each other up to a busy timeout instead of failing. A store opened for pairing
// looks a UID up and records its pair in one transaction that holds the store's write lock: from
// a lookup of a UID that finds no pair until Record (or until the store is closed), no other run
// can pair that UID, and a run that waited finds the pair the first one recorded.
//
// Each pair notes when it was last used (recorded, or found by a store opened for pairing), so
// that Expire can drop the pairs of meetings nobody has written about for long. Pairs of a
// store made before the note count as used when Expire first runs.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "conversion_context/pairing_store.h"
#include "ical_bridge/bridge.h"
#include "kvt_format/result.h"

namespace kvt::sqlite {
class SqliteFile;
}

namespace kvt::ical {

// Also the conversion context's PairingStore: each of its calls is a transaction of its own.
class SqliteUidStore final : public UidPairing, public PairingStore {
 public:
  // Opens the store at path for pairing, creating the file (mode 0600), its table and missing
  // parent folders (mode 0700); none, with error, when it cannot be opened or is not a store of
  // pairs.
  static std::unique_ptr<SqliteUidStore> Open(const std::string& path, std::string& error);
  // Opens the store at path for lookups only, creating nothing: a store that does not exist is
  // an empty one. None, with error, when one exists and cannot be read. Record always fails.
  static std::unique_ptr<SqliteUidStore> OpenForReading(const std::string& path,
                                                        std::string& error);
  ~SqliteUidStore() override;

  bool UidFor(std::string_view uniqueId, std::optional<std::string>& uid,
              std::string& error) override;
  // For a store opened for pairing, a UID without a pair keeps the write lock until Record.
  bool UniqueIdFor(std::string_view uid, std::optional<std::string>& uniqueId,
                   std::string& error) override;
  bool Record(std::string_view uid, std::string_view uniqueId, std::string& error) override;
  bool RecordsPairs() const override { return forPairing_ && database_ != nullptr; }

  Result<std::optional<std::string>> UidFor(std::string_view uniqueId) override;
  Result<std::optional<std::string>> UniqueIdFor(std::string_view uid) override;
  // INSERT ... ON CONFLICT (uid) DO NOTHING, then the pair read back, in one write transaction.
  Result<std::string> Pair(std::string_view uid, std::string_view uniqueId) override;
  std::optional<std::string> StoreFailure() const override { return storeFailure_; }
  // Drops the pairs not used for keepDays (none when 0) and gives their pages back to the file
  // system; false with error.
  bool Expire(int keepDays, std::string& error);
  // Ends a run on a store kept open for the next: a pairing the run left open (a UID looked up
  // and never recorded) is rolled back, as closing the store would.
  void EndRun();

 private:
  SqliteUidStore(std::unique_ptr<sqlite::SqliteFile> database, bool forPairing);
  bool Lookup(const char* sql, std::string_view key, std::optional<std::string>& value,
              std::string& error);
  // Notes that the pair with this side (sql names which) was used now.
  bool Touch(const char* sql, std::string_view key, std::string& error);
  bool BeginPairing(std::string& error);
  bool EndPairing(bool keep, std::string& error);
  // error, noted as a failure of the store itself, for StoreFailure.
  bool Failed(std::string& error, std::string what);

  // None: a store opened for reading that does not exist.
  std::unique_ptr<sqlite::SqliteFile> database_;
  bool forPairing_ = false;
  bool pairing_ = false;  // the write transaction of a lookup and its record is open
  std::optional<std::string> storeFailure_;
};

// The default place of the store: kvtconv/bridge.sqlite under $XDG_STATE_HOME, else under
// $HOME/.local/state; each only when set to an absolute path. None when neither is: the store
// is then nowhere by default (not in the working folder), and a place must be given.
std::optional<std::string> DefaultStorePath();

}  // namespace kvt::ical

#pragma once

// The bridge's own store (SQLite): which foreign UID stands for which KVT unique id. One table of
// pairs, each side unique. Writes run in a transaction; concurrent runs wait for each other up to
// a busy timeout instead of failing at once.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ical_bridge/bridge.h"

namespace kvt::ical {

class SqliteUidStore final : public UidPairing {
 public:
  // Opens (creating the file, its table and missing parent folders) the store at path; none,
  // with error, when it cannot be opened or is not a store of pairs.
  static std::unique_ptr<SqliteUidStore> Open(const std::string& path, std::string& error);
  ~SqliteUidStore() override;

  bool UidFor(std::string_view uniqueId, std::optional<std::string>& uid,
              std::string& error) override;
  bool UniqueIdFor(std::string_view uid, std::optional<std::string>& uniqueId,
                   std::string& error) override;
  bool Record(std::string_view uid, std::string_view uniqueId, std::string& error) override;

 private:
  struct Database;
  explicit SqliteUidStore(std::unique_ptr<Database> database);
  bool Lookup(const char* sql, std::string_view key, std::optional<std::string>& value,
              std::string& error);
  std::unique_ptr<Database> database_;
  std::string path_;
};

// The default place of the store: kvtconv/bridge.sqlite under $XDG_STATE_HOME, else under
// ~/.local/state.
std::string DefaultStorePath();

}  // namespace kvt::ical

#pragma once

// The gateway's record of what it has reinjected (SQLite, in the store file): one key per
// converted message that the reinjection server accepted, made of the original's Message-ID
// and the recipients it went to. A message retried after a temporary failure (the gateway
// died after reinjecting and before answering the mail server) finds its key and is not
// reinjected a second time. Keys older than kKeepDays are dropped when the store is opened.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvt::gate {

class ReinjectedStore {
 public:
  static constexpr int kKeepDays = 30;

  // Opens (creating file and table) the store at path; none, with error, when it cannot.
  static std::unique_ptr<ReinjectedStore> Open(const std::string& path, std::string& error);
  ~ReinjectedStore();

  // Whether key was recorded; none, with error, when the store cannot be read.
  std::optional<bool> Contains(std::string_view key, std::string& error);
  // Records key; false with error when it cannot be written.
  bool Record(std::string_view key, std::string& error);

 private:
  struct Database;
  explicit ReinjectedStore(std::unique_ptr<Database> database);
  std::unique_ptr<Database> database_;
};

// The key of one converted delivery: the original's Message-ID and its recipients in sorted
// order, lower case. Without a Message-ID, a digest of the whole original as the gateway saw
// it, the receiving server's own Received line included: such a message retried is converted
// again (doubled, never lost; calendar clients always write a Message-ID).
std::string ReinjectionKey(std::string_view messageId, std::string_view original,
                           std::vector<std::string> recipients);

}  // namespace kvt::gate

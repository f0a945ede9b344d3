#pragma once

// The gateway's record of what it has reinjected (SQLite, in the store file): one key per
// converted message that the reinjection server accepted, made of the original's Message-ID
// and the recipients it went to. A message retried after a temporary failure (the gateway
// died after reinjecting and before answering the mail server) finds its key and is not
// reinjected a second time. Keys older than kKeepDays are dropped when the store is opened.
//
// One window stays open: between the reinjection server's "250" and the key being written, a
// gateway that dies has handed the message over without a record, and the retried original is
// converted and reinjected once more. That is a second copy, never a loss; SMTP gives no way to
// ask a server whether it already holds a message.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvt::sqlite {
class SqliteFile;
}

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
  explicit ReinjectedStore(std::unique_ptr<sqlite::SqliteFile> database);
  std::unique_ptr<sqlite::SqliteFile> database_;
};

// The key of one converted delivery: what identifies the original across retries (the
// decision's originalKey: its Message-ID, or without one a digest of the headers and body a
// retry keeps) and the delivery's recipients in sorted order, lower case.
std::string ReinjectionKey(std::string_view originalKey, std::vector<std::string> recipients);

}  // namespace kvt::gate

#pragma once

// The gateway's record of what it has reinjected (SQLite, in the store file): one key per
// converted message that the reinjection server accepted, made of the original's Message-ID
// and the recipients it went to. A message retried after a temporary failure (the gateway
// died after reinjecting and before answering the mail server) finds its key and is not
// reinjected a second time. Records older than the days kept are dropped when the store is
// opened and once a day after, and the pages they held are given back to the file system.
//
// One window stays open: between the reinjection server's "250" and the key being written, a
// gateway that dies has handed the message over without a record, and the retried original is
// converted and reinjected once more. That is a second copy, never a loss; SMTP gives no way to
// ask a server whether it already holds a message.

#include <atomic>
#include <cstdint>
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

  // Opens (creating file and table) the store at path, keeping records keepDays (0: for ever);
  // none, with error, when it cannot. A file that is no store is left as it is.
  static std::unique_ptr<ReinjectedStore> Open(const std::string& path, std::string& error,
                                               int keepDays = kKeepDays);
  // Why the store at path cannot be used (it cannot be opened or read, or SQLite finds it
  // damaged); none when it can, or when there is no file yet (one is made at start). Reads
  // only.
  static std::optional<std::string> Check(const std::string& path);
  ~ReinjectedStore();

  // Whether key was recorded; none, with error, when the store cannot be read.
  std::optional<bool> Contains(std::string_view key, std::string& error);
  // Records key; false with error when it cannot be written.
  bool Record(std::string_view key, std::string& error);

 private:
  ReinjectedStore(std::unique_ptr<sqlite::SqliteFile> database, int keepDays);
  // Drops the records past their days and compacts the file; false with error.
  bool Expire(std::string& error);

  std::unique_ptr<sqlite::SqliteFile> database_;
  int keepDays_;
  std::atomic<int64_t> expiredAt_{0};  // when Expire last ran, seconds since the epoch
};

// The key of one converted delivery: what identifies the original across retries (the
// decision's originalKey: its Message-ID, or without one a digest of the headers and body a
// retry keeps) and the delivery's recipients in sorted order, lower case.
std::string ReinjectionKey(std::string_view originalKey, std::vector<std::string> recipients);

}  // namespace kvt::gate

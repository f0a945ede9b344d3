#pragma once

// The gateway's record of what it has reinjected (SQLite, in the store file): one key per
// converted message that the reinjection server accepted, made of the original's Message-ID
// and the recipients it went to. A message retried after a temporary failure (the gateway
// died after reinjecting and before answering the mail server) finds its key and is not
// reinjected a second time. Records older than the days kept are dropped when the store is
// opened and once a day after, and the pages they held are given back to the file system.
//
// A key is claimed before its message goes out, and marked sent once the reinjection server
// took it. One window stays open: a gateway that dies between the server's "250" and the mark
// has handed the message over without a record, and the retried original is reinjected once
// more. That is a second copy, never a loss (SMTP gives no way to ask a server whether it holds
// a message already); the claim left behind names it, and the gateway logs it at its next
// start. The keys of messages sent stay in the table they always had; claims have their own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion_context/pairing_store.h"

namespace kvt::sqlite {
class SqliteFile;
}

namespace kvt::gate {

class ReinjectedStore final : public ReinjectionRecord {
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
  ~ReinjectedStore() override;

  // Whether key was recorded; none, with error, when the store cannot be read.
  std::optional<bool> Contains(std::string_view key, std::string& error);
  // Records key; false with error when it cannot be written.
  bool Record(std::string_view key, std::string& error);

  Result<Claim> ClaimKey(std::string_view key, std::string_view messageId,
                         std::chrono::seconds lease) override;
  Result<Done> MarkSent(std::string_view key) override;
  Result<Done> Release(std::string_view key) override;
  // The claims this host left, whatever their lease: a gateway calls it at start, before it
  // takes mail, so none of them is in hand.
  Result<std::vector<std::string>> TakeUnfinished() override;

 private:
  ReinjectedStore(std::unique_ptr<sqlite::SqliteFile> database, int keepDays);
  // What SQLite said last, as the failure of a record operation.
  Failure Failed(std::string_view what) const;
  // Drops the records past their days and compacts the file; false with error.
  bool Expire(std::string& error);

  std::unique_ptr<sqlite::SqliteFile> database_;
  int keepDays_;
  std::atomic<int64_t> expiredAt_{0};  // when Expire last ran, seconds since the epoch
  std::string owner_;                  // whose claims these are: the host's name
};

// The key of one converted delivery: what identifies the original across retries (the
// decision's originalKey: its Message-ID, or without one a digest of the headers and body a
// retry keeps) and the delivery's recipients in sorted order, lower case.
std::string ReinjectionKey(std::string_view originalKey, std::vector<std::string> recipients);

}  // namespace kvt::gate

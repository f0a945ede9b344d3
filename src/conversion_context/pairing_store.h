#pragma once

// What the gateway and the iCalendar bridge remember from one message to the next: which foreign
// iCalendar UID stands for which KVT unique id, and which converted messages were handed to the
// reinjection server. SQLite on one machine; a database server shared by a fleet of gateways.
//
// Every operation is atomic on its own (an insert that keeps what is there, never a read and then
// a write), so that two gateways deciding on the same meeting at once agree. A store that cannot
// be used answers with a Failure; the caller then defers the message.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvt_format/result.h"

namespace kvt {

class PairingStore {
 public:
  virtual ~PairingStore() = default;

  // The UID paired with a KVT unique id (its text form); none when there is no pair.
  virtual Result<std::optional<std::string>> UidFor(std::string_view uniqueId) = 0;
  // The unique id paired with a UID; none when there is no pair.
  virtual Result<std::optional<std::string>> UniqueIdFor(std::string_view uid) = 0;
  // Pairs uid with uniqueId unless uid is paired already, and gives the unique id uid is paired
  // with afterwards: this one, or the one another gateway recorded first. A uniqueId already
  // paired with another UID is a Failure.
  virtual Result<std::string> Pair(std::string_view uid, std::string_view uniqueId) = 0;
  // Whether Pair can succeed: false for a store opened for lookups only.
  virtual bool RecordsPairs() const { return true; }
};

// The record of converted messages handed to the reinjection server, by the key of each
// converted delivery (the original's Message-ID or digest, and its recipients).
class ReinjectionRecord {
 public:
  virtual ~ReinjectionRecord() = default;

  enum class Claim {
    kClaimed,        // this gateway holds the key until the lease ends: reinject, then MarkSent
    kSentAlready,    // a gateway recorded it sent: do not send it again
    kHeldElsewhere,  // another gateway's claim holds it: try again later
  };
  // Claims a key before its message is reinjected; messageId names it in the log of a gateway
  // that restarts with the claim unfinished.
  virtual Result<Claim> ClaimKey(std::string_view key, std::string_view messageId,
                                 std::chrono::seconds lease) = 0;
  // The reinjection server accepted the claimed key's message.
  virtual Result<Done> MarkSent(std::string_view key) = 0;
  // The reinjection failed: a retry may claim the key again at once.
  virtual Result<Done> Release(std::string_view key) = 0;
  // The Message-IDs of this gateway's claims left neither sent nor released (it died between
  // the reinjection server's answer and MarkSent): they may have been sent twice. Each is
  // returned once; a gateway logs them at start.
  virtual Result<std::vector<std::string>> TakeUnfinished() = 0;
};

}  // namespace kvt

#pragma once

// Carries out a decision in the mail server: the converted messages are reinjected, then the
// original loses the recipients who got a converted one, or is discarded when nobody keeps it.
// The original is changed only after the reinjection server accepted what replaces it; a
// reinjection the server refuses defers the whole message ("try again later"), so that no
// recipient of a conversion gets the original in its place. Each
// converted message is claimed in the record before it goes and marked sent after, so that a
// message retried after a temporary failure is not reinjected twice.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/route.h"
#include "kvtgate/message_in_progress.h"
#include "kvtgate/reinjected_store.h"
#include "kvtgate/reinjection.h"

namespace kvt::gate {

// What the daemon does in the mail server, given as functions so that the rule can run
// without one.
struct MailServerActions {
  // Submits message to recipients by the reinjection path.
  std::function<Submission(const std::vector<std::string>& recipients, std::string_view message)>
      reinject;
  // Takes a recipient (as the mail server named it) off the original; false when refused.
  std::function<bool(const std::string& rawRecipient)> removeRecipient;
};

enum class Verdict {
  kAccept,    // the original goes on, to the recipients it still has
  kDiscard,   // every recipient got a converted message: the original is dropped
  kTempfail,  // try again later: the recipients could not be taken off the original, or the
              // record of what was reinjected cannot be read
};

struct SplitResult {
  Verdict verdict = Verdict::kAccept;
  // The outcome in words, for the one log line of the message.
  std::string summary;
  // Why a kTempfail: store-unavailable, claimed-elsewhere, reinjection-refused or
  // recipient-not-removed.
  std::string deferredFor;
  std::size_t reinjected = 0;  // converted messages the reinjection server took (or had)
  std::size_t refused = 0;     // converted messages it did not take
};

// How long a claim holds a key against other gateways: past the longest reinjection.
constexpr std::chrono::seconds kDefaultClaimLease{600};

// Carries out outcome for message. record may be null (no record of reinjections kept). A
// record that cannot be used, or a key another gateway's claim holds, answers "try again later"
// before anything is sent.
SplitResult CarryOut(const MessageInProgress& message, const gateway::RouteOutcome& outcome,
                     ReinjectionRecord* record, const MailServerActions& actions,
                     std::chrono::seconds claimLease = kDefaultClaimLease);

// The Message-ID of an RFC 5322 text, angle brackets included; empty when it has none.
std::string MessageIdOf(std::string_view text);

// A recipient of the outcome in the same form as the envelope's (letter case of the domain and
// brackets aside), for matching deliveries against the envelope.
bool SameRecipient(std::string_view a, std::string_view b);

}  // namespace kvt::gate

#pragma once

// Carries out a decision in the mail server: the converted messages are reinjected, then the
// original loses the recipients who got a converted one, or is discarded when nobody keeps it.
// The original is changed only after the reinjection server accepted what replaces it; a
// reinjection that is refused makes the whole message "try again later" (the raw KVT text never
// goes to those the converted message was for). What was reinjected is recorded, so that a
// message retried after a temporary failure is not reinjected twice.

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
  kTempfail,  // try again later: a reinjection was refused, the recipients could not be taken
              // off the original, or the record of what was reinjected cannot be read
};

struct SplitResult {
  Verdict verdict = Verdict::kAccept;
  // The outcome in words, for the one log line of the message.
  std::string summary;
};

// Carries out outcome for message. store may be null (no record of reinjections kept). A store
// that cannot be read answers "try again later" before anything is sent.
SplitResult CarryOut(const MessageInProgress& message, const gateway::RouteOutcome& outcome,
                     ReinjectedStore* store, const MailServerActions& actions);

// A recipient of the outcome in the same form as the envelope's (letter case of the domain and
// brackets aside), for matching deliveries against the envelope.
bool SameRecipient(std::string_view a, std::string_view b);

}  // namespace kvt::gate

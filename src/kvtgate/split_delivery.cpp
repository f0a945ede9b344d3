#include "kvtgate/split_delivery.h"

#include <strings.h>

#include <algorithm>

namespace kvt::gate {
namespace {

std::string Join(const std::vector<std::string>& items, std::string_view separator = ", ") {
  std::string joined;
  for (const auto& item : items) {
    if (!joined.empty()) joined += separator;
    joined += item;
  }
  return joined;
}

bool Listed(const std::vector<std::string>& list, std::string_view recipient) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& item) { return SameRecipient(item, recipient); });
}

}  // namespace

bool SameRecipient(std::string_view a, std::string_view b) {
  const std::string left = BareAddress(a);
  const std::string right = BareAddress(b);
  return left.size() == right.size() &&
         strncasecmp(left.data(), right.data(), left.size()) == 0;
}

SplitResult CarryOut(const MessageInProgress& message, const gateway::RouteOutcome& outcome,
                     ReinjectedStore* store, const MailServerActions& actions) {
  SplitResult result;
  std::vector<std::string> keep;  // who gets the original
  bool anyConverted = false;
  for (const auto& delivery : outcome.deliveries) {
    if (!delivery.converted) {
      keep.insert(keep.end(), delivery.recipients.begin(), delivery.recipients.end());
    } else {
      anyConverted = true;
    }
  }
  if (!anyConverted) {
    result.summary = "passed on as it came";
    return result;
  }

  // Whether each converted delivery went out before: all read before anything is sent, as a
  // store that cannot be read leaves the message to be tried again later, untouched.
  std::vector<bool> sentBefore;
  for (const auto& delivery : outcome.deliveries) {
    if (!delivery.converted || outcome.originalKey.empty() || store == nullptr) {
      sentBefore.push_back(false);
      continue;
    }
    std::string error;
    const auto known = store->Contains(ReinjectionKey(outcome.originalKey, delivery.recipients),
                                       error);
    if (!known) {
      result.verdict = Verdict::kTempfail;
      result.summary = "try again later: the store cannot be used: " + error;
      return result;
    }
    sentBefore.push_back(*known);
  }

  std::vector<std::string> reached;   // recipients whose converted message is in the server
  std::vector<std::string> failures;  // why a converted message could not go
  std::vector<std::string> notes;
  for (std::size_t d = 0; d < outcome.deliveries.size(); ++d) {
    const auto& delivery = outcome.deliveries[d];
    if (!delivery.converted) continue;
    if (outcome.originalKey.empty()) {  // no record could be kept: a retry would send it again
      failures.push_back("the original has no key to record its conversion by");
      continue;
    }
    const std::string key = ReinjectionKey(outcome.originalKey, delivery.recipients);
    std::string error;
    if (store != nullptr) {
      if (sentBefore[d]) {
        notes.push_back("already reinjected for " + Join(delivery.recipients));
        reached.insert(reached.end(), delivery.recipients.begin(), delivery.recipients.end());
        continue;
      }
    }
    const Submission submission = actions.reinject(delivery.recipients, delivery.message);
    if (!submission.accepted) {
      // The whole message waits: sent on as it came, a KVT text would reach outside
      // recipients who cannot read it. What went out before is recorded, so a retry skips it.
      result.verdict = Verdict::kTempfail;
      notes.push_back("try again later: the reinjection refused the message for " +
                      Join(delivery.recipients) + ": " + submission.detail);
      result.summary = Join(notes, "; ");
      return result;
    }
    // The message is out; a key that cannot be kept only risks a second copy after a retry.
    if (store != nullptr && !store->Record(key, error)) notes.push_back(error);
    notes.push_back("converted for " + Join(delivery.recipients) + ", reinjected");
    reached.insert(reached.end(), delivery.recipients.begin(), delivery.recipients.end());
  }

  // Without a failure the original keeps only the recipients of its kind; after one, it loses
  // only those whose converted message is in the server, so that nobody is left without mail.
  std::vector<std::string> remove;
  for (std::size_t i = 0; i < message.Envelope().recipients.size(); ++i) {
    const std::string& recipient = message.Envelope().recipients[i];
    if (Listed(keep, recipient)) continue;
    if (!failures.empty() && !Listed(reached, recipient)) continue;
    remove.push_back(message.RawRecipients()[i]);
  }
  if (!failures.empty()) notes.push_back("not converted, delivered as it came: " + Join(failures));

  if (remove.size() == message.Envelope().recipients.size() && !remove.empty()) {
    result.verdict = Verdict::kDiscard;
    notes.push_back("original discarded");
  } else {
    for (const auto& recipient : remove) {
      if (!actions.removeRecipient(recipient)) {
        // The converted message is out and recorded: a retry finds it and only removes again.
        result.verdict = Verdict::kTempfail;
        notes.push_back("recipient " + recipient + " cannot be taken off the original: try later");
        break;
      }
    }
    if (result.verdict == Verdict::kAccept && !keep.empty()) {
      notes.push_back("original kept for " + Join(keep));
    }
  }
  result.summary = Join(notes, "; ");
  return result;
}

}  // namespace kvt::gate

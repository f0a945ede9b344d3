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

std::string MessageIdOf(std::string_view text) {
  // The header block ends at the first empty line; a folded value goes on after CR LF and a
  // blank.
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (line.size() >= 11 && strncasecmp(line.data(), "Message-ID:", 11) == 0) {
      std::string value(line.substr(11));
      for (std::size_t next = end + 1; next < text.size() && (text[next] == ' ' || text[next] == '\t');) {
        std::size_t lineEnd = text.find('\n', next);
        if (lineEnd == std::string_view::npos) lineEnd = text.size();
        value += text.substr(next, lineEnd - next);
        next = lineEnd + 1;
      }
      const std::size_t open = value.find('<');
      const std::size_t close = value.find('>', open == std::string::npos ? 0 : open);
      if (open != std::string::npos && close != std::string::npos) {
        return value.substr(open, close - open + 1);
      }
      const std::size_t first = value.find_first_not_of(" \t\r");
      const std::size_t last = value.find_last_not_of(" \t\r");
      return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    }
    at = end + 1;
  }
  return {};
}

SplitResult CarryOut(const MessageInProgress& message, const gateway::RouteOutcome& outcome,
                     ReinjectionRecord* record, const MailServerActions& actions,
                     std::chrono::seconds claimLease) {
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

  // Every converted delivery is claimed before anything is sent: a record that cannot be used,
  // or a key another gateway holds, leaves the message to be tried again later, untouched.
  using Claim = ReinjectionRecord::Claim;
  std::vector<Claim> claims(outcome.deliveries.size(), Claim::kClaimed);
  std::vector<std::string> keys(outcome.deliveries.size());
  const auto releaseClaimed = [&](std::size_t upTo) {
    for (std::size_t d = 0; d < upTo; ++d) {
      if (!keys[d].empty() && claims[d] == Claim::kClaimed) (void)record->Release(keys[d]);
    }
  };
  for (std::size_t d = 0; d < outcome.deliveries.size(); ++d) {
    const auto& delivery = outcome.deliveries[d];
    if (!delivery.converted || outcome.originalKey.empty() || record == nullptr) continue;
    const std::string key = ReinjectionKey(outcome.originalKey, delivery.recipients);
    const auto claim = record->ClaimKey(key, MessageIdOf(delivery.message), claimLease);
    if (!claim || *claim == Claim::kHeldElsewhere) {
      releaseClaimed(d);
      result.verdict = Verdict::kTempfail;
      result.deferredFor = !claim ? "store-unavailable" : "claimed-elsewhere";
      result.summary = !claim ? "try again later: the store cannot be used: " + claim.failure().reason
                              : "try again later: another gateway is reinjecting it for " +
                                    Join(delivery.recipients);
      return result;
    }
    keys[d] = key;
    claims[d] = *claim;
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
    if (claims[d] == Claim::kSentAlready) {
      notes.push_back("already reinjected for " + Join(delivery.recipients));
      ++result.reinjected;
      reached.insert(reached.end(), delivery.recipients.begin(), delivery.recipients.end());
      continue;
    }
    const Submission submission = actions.reinject(delivery.recipients, delivery.message);
    const bool claimed = record != nullptr && !keys[d].empty();
    if (!submission.accepted) {
      // The whole message waits: its recipients get the converted message on a retry, never
      // the original in its place. What went out before is marked and is not sent again.
      for (std::size_t later = d; later < outcome.deliveries.size(); ++later) {
        if (record != nullptr && !keys[later].empty() && claims[later] == Claim::kClaimed) {
          (void)record->Release(keys[later]);
        }
      }
      ++result.refused;
      result.verdict = Verdict::kTempfail;
      result.deferredFor = "reinjection-refused";
      notes.push_back("try again later: the reinjection server did not take the message for " +
                      Join(delivery.recipients) + " (" + submission.detail + ")");
      // SMTP's own window: the retry sends it again, and the administrator is told which.
      if (submission.answerLost) {
        notes.push_back("may have been sent twice: " + MessageIdOf(delivery.message));
      }
      result.summary = Join(notes, "; ");
      return result;
    }
    // The message is out; a mark that cannot be kept only risks a second copy after a retry,
    // and the claim left names it at the next start.
    if (claimed) {
      if (const auto marked = record->MarkSent(keys[d]); !marked) {
        notes.push_back(marked.failure().reason);
      }
    }
    notes.push_back("converted for " + Join(delivery.recipients) + ", reinjected");
    ++result.reinjected;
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
        result.deferredFor = "recipient-not-removed";
        notes.push_back("recipient " + recipient + " cannot be taken off the original: try later");
        break;
      }
    }
    // Everyone the original still goes to, those of its kind and those whose conversion failed.
    std::vector<std::string> keeping;
    for (std::size_t i = 0; i < message.Envelope().recipients.size(); ++i) {
      if (std::find(remove.begin(), remove.end(), message.RawRecipients()[i]) == remove.end()) {
        keeping.push_back(message.Envelope().recipients[i]);
      }
    }
    if (result.verdict == Verdict::kAccept && !keeping.empty()) {
      notes.push_back("original kept for " + Join(keeping));
    }
  }
  result.summary = Join(notes, "; ");
  return result;
}

}  // namespace kvt::gate

/*
 * Serves one filter request: builds the envelope, asks the gateway how to route the message,
 * carries out its deliveries through CarryOut, then sends the original unchanged to the recipients
 * left untouched, and answers the client. Each condition to be retried comes back as a deferral
 * logged at error level, and Serve turns exceptions into deferrals as well. A record keyed on the
 * original and its kept recipients stops a retried request from sending that original again.
 */
#include "kvtfilter/filter_service.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "kvtgate/gate_context.h"
#include "kvtgate/message_in_progress.h"
#include "kvtgate/split_delivery.h"

namespace kvt::filter {
namespace {

using gate::LogLevel;

// The gateway's decision, in one place for the whole front.
gateway::RouteOutcome Decide(gate::Gate& gate, std::string_view text,
                             const gateway::Envelope& envelope) {
  return gateway::Route(text, envelope, gate.settings, gate::DecisionContext(gate));
}

gate::MessageInProgress EnvelopeOf(const gate::Gate& gate, const FilterRequest& request) {
  gate::MessageInProgress message(gate.config.maxMessageBytes,
                                  gateway::GatewayMarkName(gate.settings));
  message.SetSender(request.sender);
  for (const auto& recipient : request.recipients) message.AddRecipient(recipient);
  message.SetQueueId(request.queueId);
  message.SetClientAddress(request.clientAddress);
  message.SetSaslLogin(request.saslLogin);
  // pipe(8) gives no client address for mail that came by sendmail or pickup, and smtpd always
  // has one: that is the filter front's local submission.
  if (request.clientAddress.empty()) message.SetDaemonName(gate.config.localDaemonName);
  return message;
}

std::string Prefixed(const FilterRequest& request, const std::string& line) {
  // Lines lead with the queue id, or NOQUEUE when pipe(8) gave none.
  return (request.queueId.empty() ? std::string("NOQUEUE") : request.queueId) + ": " + line;
}

FilterAnswer Deferred(gate::Gate& gate, const FilterRequest& request, const std::string& why) {
  gate.log->Write(LogLevel::kError, Prefixed(request, why + " (message deferred)"));
  return {false, why};
}

FilterAnswer ServeOrThrow(gate::Gate& gate, const FilterRequest& request) {
  const gate::MessageInProgress message = EnvelopeOf(gate, request);
  const gateway::RouteOutcome outcome = Decide(gate, request.message, message.Envelope());
  for (const auto& line : outcome.log) gate.log->Write(LogLevel::kStep, line);
  // The last log line holding "try again later: " supplies the reason from that phrase on; without
  // one the generic text stays.
  if (outcome.retryLater) {
    std::string why = "try again later: the store cannot be used";
    for (const auto& line : outcome.log) {
      if (const auto at = line.find("try again later: "); at != std::string::npos) {
        why = line.substr(at);
      }
    }
    return Deferred(gate, request, why);
  }

  // The record is kept for the original too: the filter sends it on itself.
  std::string storeError;
  gate::ReinjectedStore* store = outcome.originalKey.empty() ? nullptr : gate.Store(storeError);
  const bool converted = std::any_of(outcome.deliveries.begin(), outcome.deliveries.end(),
                                     [](const auto& delivery) { return delivery.converted; });
  // Only a converted delivery makes a missing store a deferral; otherwise CarryOut runs with a
  // null store.
  if (converted && store == nullptr) {
    return Deferred(gate, request, "try again later: " + storeError);
  }

  const auto reinject = [&](const std::vector<std::string>& recipients, std::string_view text) {
    return gate::Submit(gate.reinjection, message.Envelope().sender, recipients, text);
  };
  std::vector<std::string> takenOff;
  gate::MailServerActions actions;
  actions.reinject = reinject;
  // Recipients the split takes off are only noted here; they are then left out of the original's
  // reinjection.
  actions.removeRecipient = [&](const std::string& recipient) {
    takenOff.push_back(recipient);
    return true;
  };
  const gate::SplitResult result = gate::CarryOut(message, outcome, store, actions);
  if (result.verdict == gate::Verdict::kTempfail) return Deferred(gate, request, result.summary);

  std::vector<std::string> keep;
  // Untouched recipients are kept only on accept. takenOff holds raw forms, so the match uses
  // RawRecipients()[i] while keep takes the envelope form at the same index; three recipients with
  // one taken off keep two.
  if (result.verdict == gate::Verdict::kAccept) {
    for (std::size_t i = 0; i < message.Envelope().recipients.size(); ++i) {
      const std::string& raw = message.RawRecipients()[i];
      if (std::find(takenOff.begin(), takenOff.end(), raw) == takenOff.end()) {
        keep.push_back(message.Envelope().recipients[i]);
      }
    }
  }
  std::string summary = result.summary;
  if (!keep.empty()) {
    const std::string key =
        store != nullptr ? gate::ReinjectionKey(outcome.originalKey + " as it came", keep) : "";
    std::string error;
    // No value means the store failed, and the message is deferred; true means this original
    // already went to these recipients on an earlier try. With no store the key is empty and the
    // original is sent unrecorded.
    const auto sentBefore = key.empty() ? std::optional<bool>(false) : store->Contains(key, error);
    if (!sentBefore) return Deferred(gate, request, "try again later: the store cannot be used: " + error);
    if (!*sentBefore) {
      const gate::Submission submission = reinject(keep, request.message);
      if (!submission.accepted) {
        return Deferred(gate, request,
                        "try again later: the reinjection refused the original: " + submission.detail);
      }
      // A failed record does not undo the send; its error is only added to the summary.
      if (!key.empty() && !store->Record(key, error)) summary += "; " + error;
    }
  }
  if (result.verdict == gate::Verdict::kAccept && keep.size() == message.Envelope().recipients.size()) {
    summary = "passed on as it came";
  }
  // Without step logging the last log line is added as the reason, less a leading "QUEUEID: "
  // since Prefixed adds it again: "ABC: routed" with queue id ABC adds " (routed)".
  if (!outcome.log.empty() && !gate.log->Enabled(LogLevel::kStep)) {
    std::string_view reason = outcome.log.back();
    if (const auto& id = request.queueId; !id.empty() && reason.substr(0, id.size() + 2) == id + ": ") {
      reason.remove_prefix(id.size() + 2);
    }
    summary += " (" + std::string(reason) + ")";
  }
  gate.log->Write(LogLevel::kOutcome, Prefixed(request, summary));
  return {true, summary};
}

}  // namespace

FilterAnswer Serve(gate::Gate& gate, const FilterRequest& request) {
  try {
    return ServeOrThrow(gate, request);
  } catch (const std::exception& e) {
    // Exceptions become deferrals, so Postfix keeps the message queued.
    return Deferred(gate, request, std::string("try again later: ") + e.what());
  } catch (...) {
    return Deferred(gate, request, "try again later: the filter failed");
  }
}

}  // namespace kvt::filter

#pragma once

// One message as the mail server hands it to the milter, step by step: the envelope, the
// headers, the body. It rebuilds the message's text for the decision and notes what the end of
// the headers already tells (nothing to convert, or a message this gateway made itself).

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway/route.h"

namespace kvt::gate {

class MessageInProgress {
 public:
  // maxBytes bounds the text kept; past it the message is known to go on unconverted.
  // gatewayName is the name this gateway's mark carries (gateway::GatewayMarkName).
  explicit MessageInProgress(std::size_t maxBytes, std::string gatewayName = "kvtgate")
      : maxBytes_(maxBytes), gatewayName_(std::move(gatewayName)) {}

  // The envelope as the milter sees it: "<addr>" with or without brackets, possibly followed by
  // ESMTP parameters in further arguments (which are not part of the address).
  void SetSender(std::string_view mailFrom);
  void AddRecipient(std::string_view rcptTo);
  void SetQueueId(std::string_view queueId) { envelope_.queueId = queueId; }
  void SetClientAddress(std::string_view address) { envelope_.clientAddress = address; }
  void SetDaemonName(std::string_view name) { envelope_.daemonName = name; }
  void SetSaslLogin(std::string_view login) { envelope_.saslLogin = login; }

  // One header as the milter gives it, value with its leading space and its folding.
  void AddHeader(std::string_view name, std::string_view value);
  void EndHeaders();
  // Appends body bytes; false once the message is past the bound (the rest is not kept).
  bool AppendBody(std::string_view bytes);

  // Whether the headers already say that the decision would leave the message as it came: it
  // carries this gateway's mark, or its top-level type can hold nothing to convert.
  bool HeadersRuleOutConversion() const;
  bool CarriesConvertedHeader() const { return convertedHeaderSeen_; }
  bool PastBound() const { return pastBound_; }

  const gateway::Envelope& Envelope() const { return envelope_; }
  // The recipient as the mail server named it, for removing it again.
  const std::vector<std::string>& RawRecipients() const { return rawRecipients_; }
  const std::string& MessageId() const { return messageId_; }
  const std::string& Text() const { return text_; }

 private:
  std::size_t maxBytes_;
  std::string gatewayName_;
  gateway::Envelope envelope_;
  std::vector<std::string> rawRecipients_;
  std::string contentType_;
  std::string contentDisposition_;
  std::string messageId_;
  std::string text_;
  bool convertedHeaderSeen_ = false;
  bool pastBound_ = false;
};

// An address without its angle brackets and blanks around it.
std::string BareAddress(std::string_view address);

}  // namespace kvt::gate

/*
 * Gathers one message as the milter callbacks deliver it. Envelope addresses are reduced to bare
 * form, and a few headers are kept unfolded for the early check. The text is rebuilt with CR LF
 * line ends up to maxBytes_. Headers come first, then EndHeaders, then the body chunks. Once any
 * piece would cross the bound, pastBound_ stays set and nothing more is kept.
 */
#include "kvtgate/message_in_progress.h"

#include <strings.h>

namespace kvt::gate {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  // The size check is needed because strncasecmp over a.size() bytes alone would not tell
  // "Content-Type" from a longer b.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A header value unfolded and without the blanks around it.
std::string Unfolded(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == '\r' || c == '\n') continue;
    out += c == '\t' ? ' ' : c;
  }
  const auto first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  // " text/calendar;\r\n\tmethod=REQUEST " becomes "text/calendar; method=REQUEST"; a value of
  // only blanks becomes empty.
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string BareAddress(std::string_view address) {
  const auto first = address.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  address = address.substr(first, address.find_last_not_of(" \t") - first + 1);
  // " <a@b> " becomes "a@b" and "<>" becomes empty; only one enclosing pair is removed.
  if (address.size() >= 2 && address.front() == '<' && address.back() == '>') {
    address = address.substr(1, address.size() - 2);
  }
  return std::string(address);
}

void MessageInProgress::SetSender(std::string_view mailFrom) {
  envelope_.sender = BareAddress(mailFrom);
}

void MessageInProgress::AddRecipient(std::string_view rcptTo) {
  rawRecipients_.emplace_back(rcptTo);
  envelope_.recipients.push_back(BareAddress(rcptTo));
}

void MessageInProgress::AddHeader(std::string_view name, std::string_view value) {
  if (SameName(name, "Content-Type")) {
    contentType_ = Unfolded(value);
  } else if (SameName(name, "Content-Disposition")) {
    contentDisposition_ = Unfolded(value);
  } else if (SameName(name, "Message-ID")) {
    messageId_ = Unfolded(value);
  } else if (SameName(name, gateway::kConvertedHeader) &&
             gateway::IsOwnMark(Unfolded(value), gatewayName_)) {
    convertedHeaderSeen_ = true;
  }
  // The header notes above are taken even past the bound, so HeadersRuleOutConversion still sees a
  // late mark or type.
  if (pastBound_) return;
  // The value comes with its leading space (the milter asks for it) and its folding as LF or
  // CR LF; lines leave as CR LF.
  std::string line;
  line.reserve(name.size() + value.size() + 3);
  line.append(name).append(":");
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A lone LF gets a CR before it, while CR LF stays as it is: " a\n b" becomes " a\r\n b".
    if (value[i] == '\n' && (i == 0 || value[i - 1] != '\r')) line += '\r';
    line += value[i];
  }
  line += "\r\n";
  // A header that would cross the bound is dropped whole rather than cut, and so is every later
  // header.
  if (text_.size() + line.size() > maxBytes_) {
    pastBound_ = true;
    return;
  }
  text_ += line;
}

void MessageInProgress::EndHeaders() {
  if (!pastBound_) text_ += "\r\n";
}

bool MessageInProgress::AppendBody(std::string_view bytes) {
  // A chunk that would cross the bound is not partly kept, so the text never exceeds maxBytes_.
  if (pastBound_ || text_.size() + bytes.size() > maxBytes_) {
    pastBound_ = true;
    return false;
  }
  text_.append(bytes);
  return true;
}

bool MessageInProgress::HeadersRuleOutConversion() const {
  return convertedHeaderSeen_ ||
         !gateway::MayNeedConversion(contentType_, contentDisposition_);
}

}  // namespace kvt::gate

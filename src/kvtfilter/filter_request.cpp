/*
 * Encodes and decodes the two messages between the pipe client and the daemon. WriteRequestHead
 * writes one "name: value" line per envelope field and per recipient, then a size line and the
 * blank line. ReadRequestHead takes that head without its blank line and returns the size, so the
 * reader knows how many message bytes follow. WriteAnswer and ReadAnswer do the same for the
 * single reply line.
 */
#include "kvtfilter/filter_request.h"

#include <charconv>

namespace kvt::filter {
namespace {

bool HoldsLineEnd(std::string_view value) {
  return value.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

bool WriteRequestHead(const FilterRequest& request, std::string& head) {
  head.clear();
  const auto add = [&](std::string_view name, std::string_view value) {
    if (HoldsLineEnd(value)) return false;
    head.append(name).append(": ").append(value).append("\n");
    return true;
  };
  // The && chain stops at the first value with a line end, and clean stays false through the
  // recipient loop, so no later field is added; the head is then partial and only the false result
  // counts.
  bool clean = add("sender", request.sender) && add("client-address", request.clientAddress) &&
               add("sasl-login", request.saslLogin) && add("queue-id", request.queueId);
  for (const auto& recipient : request.recipients) clean = clean && add("recipient", recipient);
  head.append("size: ").append(std::to_string(request.message.size())).append("\n\n");
  return clean;
}

std::optional<std::size_t> ReadRequestHead(std::string_view head, FilterRequest& request,
                                           std::string& error) {
  std::optional<std::size_t> size;
  // One flag per kNames entry: each of the four fields may come once, recipient lines any number
  // of times.
  bool seen[4] = {};
  while (!head.empty()) {
    const std::size_t end = head.find('\n');
    const std::string_view line = head.substr(0, end);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
    // Split at the first ": ", so a value may itself hold ": " and an empty value reads as
    // "sender: "; "sender:" without the space fails.
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) {
      error = "a line without a value: " + std::string(line);
      return std::nullopt;
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 2);
    if (name == "recipient") {
      request.recipients.emplace_back(value);
      continue;
    }
    if (name == "size") {
      std::size_t parsed = 0;
      // Only whole digits pass: "12x", "-1", an empty value or one beyond size_t fails.
      const auto [rest, status] = std::from_chars(value.data(), value.data() + value.size(), parsed);
      if (status != std::errc() || rest != value.data() + value.size() || size) {
        error = "a bad or repeated size: " + std::string(value);
        return std::nullopt;
      }
      size = parsed;
      continue;
    }
    static constexpr std::string_view kNames[] = {"sender", "client-address", "sasl-login",
                                                  "queue-id"};
    std::string* const fields[] = {&request.sender, &request.clientAddress, &request.saslLogin,
                                   &request.queueId};
    bool known = false;
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      if (name != kNames[i]) continue;
      if (seen[i]) {
        error = "repeated: " + std::string(name);
        return std::nullopt;
      }
      seen[i] = known = true;
      *fields[i] = value;
    }
    if (!known) {
      error = "an unknown line: " + std::string(name);
      return std::nullopt;
    }
  }
  if (!size) error = "no size";
  else if (request.recipients.empty()) error = "no recipient";
  if (!size || request.recipients.empty()) return std::nullopt;
  return size;
}

std::string WriteAnswer(const FilterAnswer& answer) {
  std::string detail = answer.detail;
  for (char& c : detail) {
    // The client's ReadAnswerLine stops at the first line end, so one inside the detail would cut
    // the answer short.
    if (c == '\n' || c == '\r') c = ' ';
  }
  return (answer.delivered ? "ok " : "defer ") + detail + "\n";
}

FilterAnswer ReadAnswer(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  // substr clamps to the line, so "ok" without its space falls through to the last case.
  if (line.substr(0, 3) == "ok ") return {true, std::string(line.substr(3))};
  if (line.substr(0, 6) == "defer ") return {false, std::string(line.substr(6))};
  return {false, "the filter daemon answered what it never says: " + std::string(line)};
}

}  // namespace kvt::filter

#include "kvtgate/outcome_reason.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace kvt::gate {
namespace {

// The decision's line with its queue id taken off.
std::string_view WithoutQueueId(std::string_view line) {
  const std::size_t colon = line.find(": ");
  if (colon != std::string_view::npos && colon > 0 &&
      std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                  [](unsigned char c) { return std::isalnum(c) != 0; }) &&
      line.substr(0, colon) != "converted") {
    return line.substr(colon + 2);
  }
  return line;
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The word after "iMIP " in a line, up to the next blank.
std::string MethodAfter(std::string_view line, std::string_view marker) {
  const std::size_t at = line.find(marker);
  if (at == std::string_view::npos) return "unknown";
  std::string_view rest = line.substr(at + marker.size());
  return std::string(rest.substr(0, rest.find(' ')));
}

}  // namespace

std::string OutcomeOf(const gateway::RouteOutcome& outcome) {
  if (outcome.retryLater) return "deferred";
  const bool converted = std::any_of(outcome.deliveries.begin(), outcome.deliveries.end(),
                                     [](const auto& delivery) { return delivery.converted; });
  return converted ? "converted" : "as_it_came";
}

std::string ReasonCodeOf(const gateway::RouteOutcome& outcome) {
  if (outcome.retryLater) return "store_unavailable";
  if (OutcomeOf(outcome) == "converted") return "converted";
  // The first of these found in the decision's lines, from the last line back.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kCodes{{
      {"converted by this gateway", "converted_before"},
      {"marked as spam", "spam"},
      {"no scheduling part", "no_scheduling_part"},
      {"is not authenticated", "sender_not_authenticated"},
      {"is not the ORGANIZER", "sender_not_organizer"},
      {"not in the allowed", "not_allowed"},
      {"observe", "observe_mode"},
      {"larger than", "too_large"},
      {"not converted", "not_convertible"},
  }};
  for (auto line = outcome.log.rbegin(); line != outcome.log.rend(); ++line) {
    const std::string_view text = WithoutQueueId(*line);
    for (const auto& [words, code] : kCodes) {
      if (Contains(text, words)) return std::string(code);
    }
  }
  return "nothing_to_convert";
}

std::vector<Conversion> ConversionsOf(const gateway::RouteOutcome& outcome) {
  std::vector<Conversion> conversions;
  for (const std::string& line : outcome.log) {
    const std::string_view text = WithoutQueueId(line);
    if (text.substr(0, 15) == "converted: KVT ") {
      conversions.push_back({MethodAfter(text, " as iMIP "), "kvt_to_imip"});
    } else if (text.substr(0, 16) == "converted: iMIP ") {
      conversions.push_back({MethodAfter(text, "converted: iMIP "), "imip_to_kvt"});
    }
  }
  return conversions;
}

}  // namespace kvt::gate

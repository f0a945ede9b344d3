/*
 * Keeps each of a conversion's warnings once, in the order first added, and renders them as log
 * lines. Add keys a plain warning by its text, while AddAbout keys a kind by its text, which holds
 * the person mark, keeping the first person and counting later calls. Both share byText_, which
 * maps a text to its index in entries_. Lines fills the mark in and passes each warning through
 * Describe.
 */
#include "ical_bridge/warnings.h"

namespace kvt::ical {

std::string Describe(const Warning& warning) {
  std::string where = warning.property;
  if (warning.line > 0) where += (where.empty() ? "line " : ", line ") + std::to_string(warning.line);
  if (where.empty()) return warning.text;
  std::string line = warning.text;
  line.append(" (").append(where).append(")");
  return line;
}

void WarningList::Add(Warning warning) {
  if (byText_.contains(warning.text)) return;
  byText_.emplace(warning.text, entries_.size());
  entries_.push_back({std::move(warning), {}, 0});
}

void WarningList::AddAbout(std::string_view kindText, std::string_view person,
                           std::string property, int line) {
  // A kind's key cannot be taken for a plain warning's text: it holds the mark.
  const std::string key(kindText);
  if (auto known = byText_.find(key); known != byText_.end()) {
    Entry& entry = entries_[known->second];
    // Each later call naming someone other than the first person adds one, so calls for Ann, Bob,
    // Cy give "Ann and 2 other persons"; a call naming Ann again adds nothing.
    if (entry.person != person) ++entry.others;
    return;
  }
  byText_.emplace(key, entries_.size());
  entries_.push_back({{key, std::move(property), line}, std::string(person), 0});
}

std::vector<std::string> WarningList::Lines() const {
  std::vector<std::string> lines;
  lines.reserve(entries_.size());
  for (const Entry& entry : entries_) {
    Warning warning = entry.warning;
    if (const auto mark = warning.text.find(kPersonMark); mark != std::string::npos) {
      std::string who = entry.person;
      if (entry.others > 0) {
        who.append(" and ").append(std::to_string(entry.others))
            .append(entry.others == 1 ? " other person" : " other persons");
      }
      warning.text.replace(mark, kPersonMark.size(), who);
    }
    lines.push_back(Describe(warning));
  }
  return lines;
}

}  // namespace kvt::ical

#include "ical_bridge/ical_bounds.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ical_bridge/ical_text.h"
#include "ical_bridge/ical_values.h"

namespace kvt::ical {
namespace {

// Whether bytes are UTF-8 as RFC 3629 has it (no overlong forms, no surrogates, nothing past
// U+10FFFF).
bool IsUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    unsigned min = 0, max = 0xBF;  // the allowed range of the second byte
    if (lead < 0x80) {
      ++at;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, min = lead == 0xE0 ? 0xA0 : 0x80, max = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, min = lead == 0xF0 ? 0x90 : 0x80, max = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    if (at + length > text.size()) return false;
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if (next < (i == 1 ? min : 0x80) || next > (i == 1 ? max : 0xBF)) return false;
    }
    at += length;
  }
  return true;
}

// The properties whose texts become KVT texts: their bytes must be UTF-8, or the refusal would
// blame the native code page for what is no text at all.
bool IsReadAsText(std::string_view name) {
  for (std::string_view text : {"SUMMARY", "COMMENT", "ATTENDEE", "ORGANIZER", "UID"}) {
    if (NamesMatch(name, text)) return true;
  }
  return false;
}

// One content line: its name, how many parameters it has, and its value.
struct ContentLine {
  std::string_view name;
  bool named = false;  // whether the name ends at a ';' or ':', as a property's does
  std::size_t parameters = 0;
  std::string_view value;
};

ContentLine Split(std::string_view line) {
  ContentLine content;
  bool quoted = false;
  std::size_t nameEnd = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == ';' || c == ':')) {
      if (nameEnd == std::string_view::npos) nameEnd = i;
      if (c == ':') {
        content.value = line.substr(i + 1);
        break;
      }
      ++content.parameters;
    }
  }
  content.name = line.substr(0, nameEnd == std::string_view::npos ? line.size() : nameEnd);
  content.named = nameEnd != std::string_view::npos;
  return content;
}

// libical reads each value of these lists as a property of its own.
bool IsSplitList(std::string_view name) {
  for (std::string_view list : {"CATEGORIES", "RESOURCES", "RDATE", "EXDATE", "FREEBUSY"}) {
    if (NamesMatch(name, list)) return true;
  }
  return false;
}

class Pass {
 public:
  explicit Pass(TextLayout* layout) : layout_(layout) {}

  std::optional<BoundsFailure> Line(std::string_view line, int at) {
    if (++lines_ > kMaxLines) return Fail("more than " + std::to_string(kMaxLines) + " lines", at);
    if (line.size() > kMaxLineBytes) {
      return Fail("a line longer than " + std::to_string(kMaxLineBytes) + " bytes", at);
    }
    const ContentLine content = Split(line);
    if (content.parameters > kMaxParameters) {
      return Fail(std::string(content.name) + " has more than " + std::to_string(kMaxParameters) +
                      " parameters",
                  at);
    }
    if (IsReadAsText(content.name) && !IsUtf8(line)) {
      return Fail(UpperAscii(content.name) + " is not valid UTF-8", at);
    }
    const bool begins = NamesMatch(content.name, "BEGIN");
    if (!begins && !NamesMatch(content.name, "END") && !open_.empty() &&
        ++open_.back().properties > kMaxProperties) {
      return Fail(open_.back().name + " has more than " + std::to_string(kMaxProperties) +
                      " properties",
                  at);
    }
    if (!begins && !NamesMatch(content.name, "END")) Record(content, at);
    if (begins) {
      if (++components_ > kMaxComponents) {
        return Fail("more than " + std::to_string(kMaxComponents) + " components", at);
      }
      if (layout_ != nullptr) {
        const std::size_t index = layout_->components.size();
        (open_.empty() ? layout_->tops : layout_->components[open_.back().layoutIndex].children)
            .push_back(index);
        layout_->components.push_back({UpperAscii(content.value), at, {}, {}});
      }
      open_.emplace_back().name = UpperAscii(content.value);
      if (layout_ != nullptr) open_.back().layoutIndex = layout_->components.size() - 1;
      if (open_.size() > kMaxNesting) {
        return Fail("components nested deeper than " + std::to_string(kMaxNesting), at);
      }
    } else if (NamesMatch(content.name, "END")) {
      const std::string closed = UpperAscii(content.value);
      if (open_.empty()) return Fail("END:" + closed + " closes no component", at);
      if (open_.back().name != closed) {
        return Fail("END:" + closed + " inside " + open_.back().name +
                        ", which it does not close",
                    at);
      }
      if (auto failure = CountZoneSteps(open_.back(), at)) return failure;
      open_.pop_back();
    } else if (auto fault = ValueFault(content.name, content.value);
               fault && !DroppedObservanceRule(content)) {
      return Fail(*fault, at);
    } else if (NamesMatch(content.name, "RRULE") && !open_.empty()) {
      Open& component = open_.back();
      if (component.ruleLine != 0) {
        return Fail("a second RRULE in " + component.name + " (the first on line " +
                        std::to_string(component.ruleLine) + "): only one is read",
                    at);
      }
      component.ruleLine = at;
      std::string why;
      component.rule = ReadWrittenRule(content.value, why);
      if (component.rule && component.rule->countAndUntil) component.rule.reset();  // dropped
    } else if (NamesMatch(content.name, "DTSTART") && !open_.empty()) {
      if (auto start = ReadWrittenTime(content.value)) open_.back().start = *start;
    } else if (NamesMatch(content.name, "RDATE") || NamesMatch(content.name, "EXDATE")) {
      std::size_t values = 1;
      for (char c : content.value) values += c == ',' ? 1 : 0;
      if (values > kMaxListValues) {
        return Fail(UpperAscii(content.name) + " lists more than " + std::to_string(kMaxListValues) +
                        " values on one line",
                    at);
      }
    }
    return std::nullopt;
  }

  std::optional<BoundsFailure> End(int at) {
    if (!open_.empty()) return Fail("BEGIN:" + open_.back().name + " is never closed", at);
    return std::nullopt;
  }

 private:
  // A component begun and not yet ended, with its DTSTART's year and its RRULE.
  struct Open {
    std::string name;
    std::size_t layoutIndex = 0;
    std::size_t properties = 0;
    int ruleLine = 0;
    std::optional<WrittenRule> rule;
    WrittenTime start{.year = 1, .month = 1, .day = 1};
  };

  static BoundsFailure Fail(std::string reason, int line) { return {std::move(reason), line}; }

  void Record(const ContentLine& content, int at) {
    if (layout_ == nullptr || open_.empty()) return;
    std::size_t values = 1;
    if (IsSplitList(content.name)) {
      for (char c : content.value) values += c == ',' ? 1 : 0;
    }
    layout_->components[open_.back().layoutIndex].properties.push_back(
        {content.named ? std::string(content.name) : std::string(), at, values});
  }

  // An observance's RRULE of both COUNT and UNTIL, which libical leaves out (the observance
  // keeps its DTSTART): no reason to refuse the message, which may not even use that zone.
  bool DroppedObservanceRule(const ContentLine& content) const {
    if (!NamesMatch(content.name, "RRULE") || open_.empty() ||
        (open_.back().name != "STANDARD" && open_.back().name != "DAYLIGHT")) {
      return false;
    }
    std::string why;
    const auto rule = ReadWrittenRule(content.value, why);
    return rule && rule->countAndUntil;
  }

  // libical expands a zone's observances from their DTSTART to the year a time asks for, at most
  // kZoneExpansionEndYear, one step per period of the rule's frequency: an observance repeating
  // every minute makes millions of steps. The steps of every observance of the text together are
  // bounded, counted to that last year (whatever year the message asks for).
  std::optional<BoundsFailure> CountZoneSteps(const Open& closed, int at) {
    if ((closed.name != "STANDARD" && closed.name != "DAYLIGHT") || !closed.rule) {
      return std::nullopt;
    }
    // The shortest period of each frequency (a month of 28 days, a year of 365).
    static constexpr int64_t kPeriodSeconds[] = {1, 60, 3600, 86400, 7 * 86400, 28 * 86400,
                                                 365 * 86400};
    const WrittenRule& rule = *closed.rule;
    const WrittenTime lastTime{.year = kZoneExpansionEndYear, .month = 12, .day = 31};
    WrittenTime end = rule.until.value_or(lastTime);
    if (end.year > kZoneExpansionEndYear) end = lastTime;
    const int64_t span = std::max<int64_t>(0, SecondsBetween(closed.start, end));
    const int64_t periods =
        span / (kPeriodSeconds[static_cast<int>(rule.frequency)] * rule.interval) + 1;
    constexpr auto kMost = static_cast<int64_t>(kMaxZoneSteps);
    zoneSteps_ += periods > kMost || rule.perPeriod > kMost ? kMost + 1 : periods * rule.perPeriod;
    if (zoneSteps_ > kMost) {
      return Fail("the time zones' observances repeat more often than libical can expand: more "
                  "than " + std::to_string(kMaxZoneSteps) + " steps up to the year " +
                  std::to_string(kZoneExpansionEndYear),
                  closed.ruleLine != 0 ? closed.ruleLine : at);
    }
    return std::nullopt;
  }

  TextLayout* layout_ = nullptr;
  std::size_t lines_ = 0;
  std::size_t components_ = 0;
  std::vector<Open> open_;
  int64_t zoneSteps_ = 0;
};

}  // namespace

std::optional<BoundsFailure> CheckIcalBounds(std::string_view text, TextLayout* layout) {
  if (text.size() > kMaxInputBytes) {
    return BoundsFailure{"the iCalendar text is larger than " + std::to_string(kMaxInputBytes) +
                             " bytes",
                         0};
  }
  Pass pass(layout);
  std::string line;  // the content line being unfolded
  int lineStart = 0;
  int physical = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view row = text.substr(at, end - at);
    if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
    ++physical;
    at = end + 1;
    if (!row.empty() && (row.front() == ' ' || row.front() == '\t') && lineStart != 0) {
      if (line.size() + row.size() - 1 > kMaxLineBytes + 1) {
        return BoundsFailure{"a line longer than " + std::to_string(kMaxLineBytes) + " bytes",
                             lineStart};
      }
      line.append(row.substr(1));
      continue;
    }
    if (lineStart != 0) {
      if (auto failure = pass.Line(line, lineStart)) return failure;
    }
    line.assign(row);
    lineStart = row.empty() ? 0 : physical;
  }
  if (lineStart != 0) {
    if (auto failure = pass.Line(line, lineStart)) return failure;
  }
  return pass.End(physical);
}

}  // namespace kvt::ical

#pragma once

// Bounds on an iCalendar text from mail, checked in one cheap pass before libical builds anything
// from it. The pass reads the structure as libical will: lines end at LF (a CR before it
// dropped), a line that begins with a blank or a tab continues the one before, a property's
// name ends at its first ";" or ":" (so "BEGIN;X=1:VEVENT" begins a component, as does
// "BEG" folded onto " IN:VEVENT").

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvt::ical {

inline constexpr std::size_t kMaxInputBytes = 4 << 20;
inline constexpr std::size_t kMaxLines = 100000;       // content lines, unfolded
inline constexpr std::size_t kMaxLineBytes = 65536;    // one content line, unfolded
inline constexpr std::size_t kMaxParameters = 100;     // of one property
inline constexpr std::size_t kMaxProperties = 10000;   // of one component, its own only
inline constexpr std::size_t kMaxComponents = 10000;
inline constexpr std::size_t kMaxNesting = 8;
// libical keeps at most this many values of one RDATE or EXDATE and drops the rest unsaid.
inline constexpr std::size_t kMaxListValues = 500;
// The steps libical takes to expand the observances of every VTIMEZONE of the text up to the
// last year it expands (a yearly observance from 1601 takes about 1,000).
inline constexpr std::size_t kMaxZoneSteps = 100000;
inline constexpr int kZoneExpansionEndYear = 2582;

struct BoundsFailure {
  std::string reason;
  int line = 0;  // the physical line where the content line at fault begins
};

// Where each component and property of a text begins, as the bounds pass reads them: the lines
// that the bridge names in refusals and warnings, found where the text is read, not searched for.
struct TextLayout {
  struct Property {
    std::string name;         // as written; empty for a line without ':' or ';'
    int line = 0;             // the physical line where its content line begins
    std::size_t values = 1;   // the values of a list libical splits into one property each
  };
  struct Component {
    std::string name;  // in upper case
    int line = 0;      // of its BEGIN
    std::vector<Property> properties;  // its own, in the order written
    std::vector<std::size_t> children;  // indexes into components, in the order written
  };
  std::vector<Component> components;  // in the order of their BEGINs
  std::vector<std::size_t> tops;       // the components no other holds
};

// None when the text keeps every bound, its BEGINs and ENDs pair up, the properties whose
// texts become KVT texts (SUMMARY, COMMENT, ATTENDEE, ORGANIZER, UID) are valid UTF-8 once
// unfolded (a fold may split a character), the values ValueFault checks are sound, and no
// component has a second RRULE (libical reads the first only).
// The layout, where given, is filled as the text is read.
std::optional<BoundsFailure> CheckIcalBounds(std::string_view text, TextLayout* layout = nullptr);

}  // namespace kvt::ical

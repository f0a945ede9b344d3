#pragma once

// The warnings of one conversion as values: what is said, and the property and line it concerns.
// Each is kept once, its first property and line named, however many properties it concerns; a
// warning said alike of many persons is said once, with how many.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kvt::ical {

struct Warning {
  std::string text;
  std::string property;  // empty where no one property is at fault
  int line = 0;          // the line of the iCalendar text read, 0 where none
};

// The warning as a line of a log: "text (PROPERTY, line N)".
std::string Describe(const Warning& warning);

class WarningList {
 public:
  // Ignored when a warning of the same text was added before.
  void Add(Warning warning);
  // A warning of one kind about a person: said once for all the persons it concerns, naming the
  // first and counting the others ("X-KVT-PATH of Ann Lee and 2 other persons is left out...").
  // The kind's text is the warning's, the first person's name standing where kPersonMark is.
  void AddAbout(std::string_view kindText, std::string_view person, std::string property = {},
                int line = 0);

  static constexpr std::string_view kPersonMark = "{person}";

  // In the order in which each was first said.
  std::vector<std::string> Lines() const;
  bool Empty() const { return entries_.empty(); }

 private:
  struct Entry {
    Warning warning;      // for a kind: its text with kPersonMark in it
    std::string person;   // the first person a kind concerns
    std::size_t others = 0;
  };
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> byText_;  // text or kind text -> entry
};

}  // namespace kvt::ical

#pragma once

// The address-book entries of the people one conversion names, each looked up once: a notice
// names the same person as recipient, attendee and recipient served by an agent, and the book
// does not change while a call runs.

#include <map>
#include <string>
#include <string_view>

namespace kvt {

// What the address book holds of a person for Kalvero, in the platform's character set, each
// text the first value of its item as LookupUserItem gives it; empty texts when the book has
// no entry for the name or the entry no such item.
struct KalveroEntry {
  std::string agentName;       // "KalveroAgentName"
  std::string calendarServer;  // "KalveroCalendarServer"
  std::string calendarPath;    // "KalveroCalendarPath"
  std::string entryType;       // "KalveroEntryType"
};

class KalveroEntries {
 public:
  // The entry of name (native characters, as the notice's names are read), from one lookup of
  // the four items the first time the name is asked for. Null when the lookup fails; a failure
  // is not kept, as the conversion stops at it.
  [[nodiscard]] const KalveroEntry* Find(std::string_view name);

 private:
  std::map<std::string, KalveroEntry, std::less<>> found_;
};

}  // namespace kvt

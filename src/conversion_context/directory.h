#pragma once

// The organisation's directory as a conversion asks it: who is a Kalvero user and which agent
// serves them, a person's mail addresses and names, and the items the bridge reads
// ("KalveroCalendarServer", ...). The ADDRESS BOOK JSON file is one directory, a directory server
// another; a conversion sees only this interface.
//
// A message's questions are asked all at once (Find), so that a directory server answers in one
// round trip; every answer says found, not found, or unavailable, so that a message can wait
// for a directory that is down instead of being decided as if its people were unknown.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvt {

// The names of the address-book items a conversion reads.
namespace items {
inline constexpr std::string_view kInternetAddress = "InternetAddress";
inline constexpr std::string_view kKalveroAgentName = "KalveroAgentName";
inline constexpr std::string_view kKalveroCalendarServer = "KalveroCalendarServer";
inline constexpr std::string_view kKalveroCalendarPath = "KalveroCalendarPath";
inline constexpr std::string_view kKalveroEntryType = "KalveroEntryType";
}  // namespace items

// One entry of the directory: a person, a room, or a Kalvero agent.
struct DirectoryEntry {
  // Its names as the lookup rules match them: the canonical hierarchical name first
  // ("Anna Berg/Sales/Acme"), then short names and aliases ("aberg").
  std::vector<std::string> names;
  // Every other item as text, by item name. A multi-valued item (a second mail address, an
  // alias) is listed once per value, its primary value first.
  std::vector<std::pair<std::string, std::string>> items;
  // Whether this is a Kalvero agent's own entry (the book: another entry names it as its
  // "KalveroAgentName"; a directory server: it lies under the agents' search).
  bool kalveroAgent = false;

  // The first value of an item; empty when the entry has none.
  std::string_view Item(std::string_view name) const;
  // Every value of an item, primary first.
  std::vector<std::string_view> Values(std::string_view name) const;
  // Whether the entry is a Kalvero user's: it names a Kalvero agent.
  bool IsKalveroUser() const { return !Item(items::kKalveroAgentName).empty(); }
};

// What one question looks up.
enum class LookupBy {
  kAddress,  // entries with this mail address (any value of "InternetAddress"), letter case aside
  kName,     // entries found for this name by the lookup rules (canonical form, common name)
  kLogin,    // entries an SMTP AUTH login belongs to: one of their names, or their mail address
  kAgent,    // Kalvero agents' own entries found for this name by the lookup rules
};

struct DirectoryQuery {
  LookupBy by = LookupBy::kAddress;
  std::string key;  // in UTF-8
};

struct DirectoryAnswer {
  enum class State { kFound, kNotFound, kUnavailable };
  State state = State::kNotFound;
  std::vector<DirectoryEntry> entries;  // kFound: every entry that matches, in directory order
  std::string why;                      // kUnavailable: why the directory could not answer

  bool found() const { return state == State::kFound; }
  bool unavailable() const { return state == State::kUnavailable; }
};

class Directory {
 public:
  virtual ~Directory() = default;
  // The answers to a message's questions, one per query in the order asked. Safe to call from
  // several threads at once. A directory that cannot answer one question answers it
  // kUnavailable (and, usually, the others too); it never throws.
  virtual std::vector<DirectoryAnswer> Find(std::span<const DirectoryQuery> queries) const = 0;
};

// One question, for callers that have only one.
DirectoryAnswer FindOne(const Directory& directory, LookupBy by, std::string_view key);

}  // namespace kvt

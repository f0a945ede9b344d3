/*
 * Turns an address book into a directory that answers lookups by address, login, name or agent.
 * The constructor copies each book entry into a DirectoryEntry at the same index, flags entries
 * whose names match an agent name, and fills lower-cased address and login multimaps. Name lookups
 * go through names_, built over book_. Load and FromText produce the directory and turn read and
 * parse errors into a Failure. Find answers queries one at a time through Answer.
 */
#include "json_directory/json_directory.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/json/address_book_json.h"
#include "platform/name_match.h"
#include "platform/platform_registry.h"

namespace kvt {
namespace {

// Only ASCII A to Z are folded; other bytes, UTF-8 sequences included, stay as they are.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The entries under a key, in book order, each once.
std::vector<uint32_t> Under(const std::unordered_multimap<std::string, uint32_t>& index,
                            std::string_view key) {
  std::vector<uint32_t> found;
  // The key is lowered as the index keys were when stored, so lookups ignore ASCII case.
  const auto [begin, end] = index.equal_range(Lower(key));
  for (auto at = begin; at != end; ++at) found.push_back(at->second);
  // An entry can sit under one key twice, for instance a name equal to its own address in
  // byLogin_. Sorting and unique return it once, in book order.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

Failure BookFailure(std::string text) {
  Failure failure;
  failure.reason = std::move(text);
  return failure;
}

}  // namespace

// Members initialise in declaration order and book_ comes before names_, so names_ is built over
// the moved-in book.
JsonDirectory::JsonDirectory(std::vector<platform::AddressBookEntry> book)
    : book_(std::move(book)), names_(book_) {
  // An agent is known by the canonical form of the names its users give it.
  std::set<std::string> agents;
  for (const auto& entry : book_) {
    for (const auto& [item, value] : entry.items) {
      // Only non-empty agent-name items count; a value with no canonical form is dropped.
      if (item != items::kKalveroAgentName || value.empty()) continue;
      if (auto canonical = platform::detail::CanonicalForm(value)) {
        agents.insert(Lower(*canonical));
      }
    }
  }
  entries_.reserve(book_.size());
  for (uint32_t i = 0; i < book_.size(); ++i) {
    const auto& entry = book_[i];
    // entries_ gets one element per book entry in the same order, so index i means the same entry
    // in book_, entries_ and both maps.
    DirectoryEntry& made = entries_.emplace_back();
    made.names = entry.names;
    made.items = entry.items;
    for (const std::string& name : entry.names) {
      const auto canonical = platform::detail::CanonicalForm(name);
      // An entry is an agent when any of its names, canonicalised and lowered, equals some agent
      // name; once set, the flag stays set.
      made.kalveroAgent = made.kalveroAgent || (canonical && agents.contains(Lower(*canonical)));
      byLogin_.emplace(Lower(name), i);
    }
    for (const std::string_view address : made.Values(items::kInternetAddress)) {
      if (address.empty()) continue;
      byAddress_.emplace(Lower(address), i);
      // Addresses go into both maps, so a login may be a name or an address, while names are never
      // address keys.
      byLogin_.emplace(Lower(address), i);
    }
  }
}

Result<std::shared_ptr<const JsonDirectory>> JsonDirectory::FromText(std::string_view text) {
  try {
    return std::make_shared<const JsonDirectory>(platform::json::AddressBookFromJsonText(text));
  } catch (const std::exception& e) {
    return BookFailure(e.what());
  }
}

Result<std::shared_ptr<const JsonDirectory>> JsonDirectory::Load(const std::string& path) {
  // An empty path is no error: it gives a directory with no entries.
  if (path.empty()) {
    return std::make_shared<const JsonDirectory>(std::vector<platform::AddressBookEntry>{});
  }
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in && !in.eof()) return BookFailure("cannot read " + path);
  // A file that cannot be opened leaves the stream failed and closed; both tests give the same
  // Failure.
  if (!in.is_open()) return BookFailure("cannot read " + path);
  auto read = FromText(bytes);
  // The parser's reason keeps its text behind a prefix naming the path.
  if (!read) return BookFailure("address book " + path + ": " + read.failure().reason);
  return read;
}

std::vector<uint32_t> JsonDirectory::ByName(std::string_view name) const {
  const auto canonical = platform::detail::CanonicalForm(name);
  std::vector<uint32_t> found;
  // names_ narrows the book to candidates, and EntryMatches decides each one, keeping the order
  // Candidates gives.
  for (const uint32_t candidate : names_.Candidates(name, canonical)) {
    if (platform::detail::EntryMatches(book_[candidate], name, canonical)) {
      found.push_back(candidate);
    }
  }
  return found;
}

DirectoryAnswer JsonDirectory::Answer(const DirectoryQuery& query) const {
  std::vector<uint32_t> found;
  switch (query.by) {
    case LookupBy::kAddress: found = Under(byAddress_, query.key); break;
    case LookupBy::kLogin: found = Under(byLogin_, query.key); break;
    case LookupBy::kName: found = ByName(query.key); break;
    case LookupBy::kAgent:
      found = ByName(query.key);
      // An agent lookup is a name lookup kept to entries flagged in the constructor.
      std::erase_if(found, [&](uint32_t i) { return !entries_[i].kalveroAgent; });
      break;
  }
  DirectoryAnswer answer;
  // No match returns a default answer with no entries, its state not set to kFound.
  if (found.empty()) return answer;
  answer.state = DirectoryAnswer::State::kFound;
  for (const uint32_t i : found) answer.entries.push_back(entries_[i]);
  return answer;
}

std::vector<DirectoryAnswer> JsonDirectory::Find(std::span<const DirectoryQuery> queries) const {
  std::vector<DirectoryAnswer> answers;
  answers.reserve(queries.size());
  // One answer per query, in query order.
  for (const DirectoryQuery& query : queries) answers.push_back(Answer(query));
  return answers;
}

}  // namespace kvt

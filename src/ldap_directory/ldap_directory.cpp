/*
 * Answers directory questions from an LDAP server. Find serves what the answer cache holds, asks
 * each remaining distinct question once through AskServer, and caches the fresh answers. AskServer
 * turns every question into equality filters per kind of entry, ORs them in chunks, and runs the
 * searches over one connection borrowed from the pool. It merges the entries by DN and maps them
 * back onto each question through an EntryIndex and the Matches rules. Borrow and GiveBack share
 * idle_ under poolMutex_, and a connection goes back only once all of its searches have succeeded.
 * Survey counts entries in both scopes over one borrowed connection.
 */
#include "ldap_directory/ldap_directory.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "ldap_directory/ldap_filter.h"
#include "ldap_directory/name_rules.h"

namespace kvt::ldap_directory {
namespace {

// Idle connections kept for later Finds; more are opened when more threads ask at once.
constexpr std::size_t kIdleConnections = 8;

enum class Kind { kPeople, kAgents };

// The agents' scope is searched for every lookup, the people's scope for every lookup except
// kAgent, so a kAgent question never costs a search of the people.
bool Asks(const DirectoryQuery& query, Kind kind) {
  return kind == Kind::kAgents || query.by != LookupBy::kAgent;
}

// An attribute the settings leave empty adds no filter, so an optional attribute is switched off
// by naming none.
void AddEquality(std::vector<std::string>& filters, std::string_view attribute, std::string_view value) {
  if (!attribute.empty()) filters.push_back(EqualityFilter(attribute, value));
}

// Candidates for a name; the rules are applied to what comes back. Empty when no entry can
// match (a name with an empty component).
std::vector<std::string> NameFilters(const AttributeNames& names, std::string_view name) {
  std::vector<std::string> filters;
  // A key with '/' is sought only in the canonical-name attribute, in both forms name_rules gives.
  // If either form cannot be made, or no canonical-name attribute is set, no filter results and
  // the question needs no server.
  if (name.find('/') != std::string_view::npos) {
    const auto canonical = CanonicalName(name);
    const auto abbreviated = AbbreviatedName(name);
    if (!canonical || !abbreviated) return {};
    AddEquality(filters, names.canonicalName, *abbreviated);
    AddEquality(filters, names.canonicalName, *canonical);
    return filters;
  }
  if (name.empty()) return {};
  AddEquality(filters, names.canonicalName, name);
  if (!names.canonicalName.empty()) {
    // A hierarchical name whose common name this is, in either form.
    const std::string escaped = EscapeFilterValue(name);
    filters.push_back("(" + names.canonicalName + "=" + escaped + "/*)");
    filters.push_back("(" + names.canonicalName + "=CN=" + escaped + "/*)");
  }
  // Short and common names are plain equality: a key "aberg" finds an entry with uid=aberg.
  for (const auto& shortName : names.shortNames) AddEquality(filters, shortName, name);
  AddEquality(filters, names.commonNames, name);
  return filters;
}

std::vector<std::string> AddressFilters(const AttributeNames& names, Kind kind, std::string_view address) {
  std::vector<std::string> filters;
  if (address.empty()) return filters;
  // People carry their address in the mail attribute and agents in agentAddress; the aliases are
  // searched for both kinds.
  AddEquality(filters, kind == Kind::kAgents ? names.agentAddress : names.mail, address);
  for (const auto& alias : names.aliases) AddEquality(filters, alias, address);
  return filters;
}

std::vector<std::string> QuestionFilters(const AttributeNames& names, Kind kind, const DirectoryQuery& query) {
  switch (query.by) {
    case LookupBy::kAddress:
      return AddressFilters(names, kind, query.key);
    case LookupBy::kName:
    case LookupBy::kAgent:
      return NameFilters(names, query.key);
    // A login may be a name or an address, so both sets of filters are asked and Matches accepts
    // either.
    case LookupBy::kLogin: {
      auto filters = NameFilters(names, query.key);
      for (auto& filter : AddressFilters(names, kind, query.key)) filters.push_back(std::move(filter));
      return filters;
    }
  }
  return {};
}

// These are the attributes EntryOf reads. An attribute read there but not listed here is never
// returned by the server. Only people entries fetch the agent, calendar and entry-type attributes.
std::vector<std::string> AttributesOf(const AttributeNames& names, Kind kind) {
  std::vector<std::string> attributes;
  const auto add = [&](const std::string& name) {
    if (!name.empty()) attributes.push_back(name);
  };
  add(kind == Kind::kAgents ? names.agentAddress : names.mail);
  for (const auto& alias : names.aliases) add(alias);
  add(names.canonicalName);
  for (const auto& shortName : names.shortNames) add(shortName);
  add(names.commonNames);
  if (kind == Kind::kPeople) {
    add(names.agentName);
    add(names.calendarServer);
    add(names.calendarPath);
    add(names.entryType);
  }
  return attributes;
}

// The comparison ignores ASCII letter case, so a name already listed in another case is not added
// again.
bool Listed(const std::vector<std::string>& names, std::string_view name) {
  for (const auto& listed : names) {
    if (EqualsIgnoringAsciiCase(listed, name)) return true;
  }
  return false;
}

// The names are kept in this order: the first canonical name (or else the first common name), then
// the short names, then the remaining common names. Any value equal to one already listed is
// skipped, ASCII letter case aside.
DirectoryEntry EntryOf(const RawEntry& raw, const AttributeNames& names, Kind kind) {
  DirectoryEntry entry;
  entry.kalveroAgent = kind == Kind::kAgents;
  // canonicalName may be empty in the settings; commonNames is not checked here because
  // CheckSettings refuses an empty one.
  const auto canonical = names.canonicalName.empty() ? std::span<const std::string>()
                                                     : raw.Values(names.canonicalName);
  const auto common = raw.Values(names.commonNames);
  if (!canonical.empty()) {
    entry.names.push_back(canonical.front());
  } else if (!common.empty()) {
    entry.names.push_back(common.front());
  }
  for (const auto& shortName : names.shortNames) {
    for (const auto& value : raw.Values(shortName)) {
      if (!Listed(entry.names, value)) entry.names.push_back(value);
    }
  }
  // Further common names ("Anna M. Berg") are names too; the first is the canonical name's own.
  const auto ownCommon = entry.names.empty() ? std::nullopt : CommonNameOf(entry.names.front());
  for (const auto& value : common) {
    if (ownCommon && EqualsIgnoringAsciiCase(*ownCommon, value)) continue;
    if (!Listed(entry.names, value)) entry.names.push_back(value);
  }
  // Each value of the attribute becomes one item. Addresses from mail or agentAddress and from
  // every alias all go under kInternetAddress, so HasAddress and EntryIndex see the aliases as
  // well.
  const auto put = [&](std::string_view item, const std::string& attribute) {
    if (attribute.empty()) return;
    for (const auto& value : raw.Values(attribute)) entry.items.emplace_back(item, value);
  };
  put(items::kInternetAddress, kind == Kind::kAgents ? names.agentAddress : names.mail);
  for (const auto& alias : names.aliases) put(items::kInternetAddress, alias);
  if (kind == Kind::kPeople) {
    put(items::kKalveroAgentName, names.agentName);
    put(items::kKalveroCalendarServer, names.calendarServer);
    put(items::kKalveroCalendarPath, names.calendarPath);
    put(items::kKalveroEntryType, names.entryType);
  }
  return entry;
}

bool HasAddress(const DirectoryEntry& entry, std::string_view address) {
  for (const auto value : entry.Values(items::kInternetAddress)) {
    if (EqualsIgnoringAsciiCase(value, address)) return true;
  }
  return false;
}

// This decides for each candidate; the server's filters only narrow the field. A kAgent question
// needs kalveroAgent, which is set for entries that came from the agents' scope.
bool Matches(const DirectoryQuery& query, const DirectoryEntry& entry) {
  switch (query.by) {
    case LookupBy::kAddress:
      return HasAddress(entry, query.key);
    case LookupBy::kName:
      return NameMatches(query.key, entry.names);
    case LookupBy::kLogin:
      return NameMatches(query.key, entry.names) || HasAddress(entry, query.key);
    case LookupBy::kAgent:
      return entry.kalveroAgent && NameMatches(query.key, entry.names);
  }
  return false;
}

// The entries that may match a question, in the server's order, each once: those with the
// asked address, or with a name of the asked canonical form or common name (ASCII letter case
// aside). The lookup rules still decide on each.
class EntryIndex {
 public:
  explicit EntryIndex(const std::vector<DirectoryEntry>& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      for (const auto address : entries[i].Values(items::kInternetAddress)) Add('a', address, i);
      for (const auto& name : entries[i].names) {
        if (const auto canonical = CanonicalName(name)) Add('n', *canonical, i);
        if (const auto common = CommonNameOf(name)) Add('c', *common, i);
      }
    }
  }

  // Address and login questions look up addresses. Every other lookup looks up the canonical form,
  // and keys without '/' also look up the common name.
  std::vector<std::size_t> Candidates(const DirectoryQuery& query) const {
    std::vector<std::size_t> candidates;
    if (query.by == LookupBy::kAddress || query.by == LookupBy::kLogin) Collect('a', query.key, candidates);
    if (query.by != LookupBy::kAddress) {
      if (const auto canonical = CanonicalName(query.key)) Collect('n', *canonical, candidates);
      if (query.key.find('/') == std::string::npos) Collect('c', query.key, candidates);
    }
    // Indices are positions in the server's order. Sorting and then removing adjacent duplicates
    // keeps that order and lists an entry reached through several keys once.
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    return candidates;
  }

 private:
  static std::string KeyOf(char kind, std::string_view text) {
    std::string key(1, kind);
    for (const char c : text) key += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return key;
  }
  void Add(char kind, std::string_view text, std::size_t entry) {
    auto& list = entries_[KeyOf(kind, text)];
    // The constructor visits entries in ascending index order, so comparing with back() alone
    // keeps an entry once per key, for example one address held in both mail and an alias.
    if (list.empty() || list.back() != entry) list.push_back(entry);
  }
  void Collect(char kind, std::string_view text, std::vector<std::size_t>& into) const {
    if (const auto found = entries_.find(KeyOf(kind, text)); found != entries_.end()) {
      into.insert(into.end(), found->second.begin(), found->second.end());
    }
  }

  std::unordered_map<std::string, std::vector<std::size_t>> entries_;
};

DirectoryAnswer Unavailable(std::string why) {
  return DirectoryAnswer{DirectoryAnswer::State::kUnavailable, {}, std::move(why)};
}

}  // namespace

// new is used because the constructor is private, which make_unique cannot reach.
Result<std::unique_ptr<LdapDirectory>> LdapDirectory::Open(LdapSettings settings, AnswerCache::Now now) {
  if (auto checked = CheckSettings(settings); !checked) return checked.failure();
  return std::unique_ptr<LdapDirectory>(new LdapDirectory(std::move(settings), std::move(now)));
}

// cache_ is built from settings_.cache after settings_ has taken the moved settings. This works
// only because settings_ is declared before cache_.
LdapDirectory::LdapDirectory(LdapSettings settings, AnswerCache::Now now)
    : settings_(std::move(settings)), cache_(settings_.cache, std::move(now)) {}

// The lock covers only taking a connection from idle_. Opening a new connection (connect, TLS,
// bind) runs outside it, so other threads are not held up meanwhile.
Result<LdapConnection> LdapDirectory::Borrow() const {
  {
    const std::lock_guard lock(poolMutex_);
    if (!idle_.empty()) {
      LdapConnection connection = std::move(idle_.back());
      idle_.pop_back();
      return connection;
    }
  }
  return LdapConnection::Open(settings_);
}

void LdapDirectory::GiveBack(LdapConnection connection) const {
  const std::lock_guard lock(poolMutex_);
  // A connection beyond kIdleConnections is not kept; destroying it runs the Unbind deleter.
  if (idle_.size() < kIdleConnections) idle_.push_back(std::move(connection));
}

std::vector<DirectoryAnswer> LdapDirectory::Find(std::span<const DirectoryQuery> queries) const {
  // askedFor[i] is either SIZE_MAX (answered from the cache) or the index of the distinct
  // question. For queries [A, B, A] with only B cached: asked = [A] and askedFor = [0, SIZE_MAX,
  // 0].
  std::vector<DirectoryAnswer> answers(queries.size());
  // Each question not in the cache asked once, however often the message names it.
  std::vector<DirectoryQuery> asked;
  std::vector<std::string> askedKeys;
  std::vector<std::size_t> askedFor(queries.size(), SIZE_MAX);
  std::unordered_map<std::string, std::size_t> byKey;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    std::string key = AnswerCache::KeyOf(queries[i]);
    if (auto cached = cache_.Get(key)) {
      answers[i] = std::move(*cached);
      continue;
    }
    const auto [place, added] = byKey.emplace(key, asked.size());
    if (added) {
      asked.push_back(queries[i]);
      askedKeys.push_back(std::move(key));
    }
    askedFor[i] = place->second;
  }
  if (asked.empty()) return answers;
  std::vector<DirectoryAnswer> fresh = AskServer(asked);
  // Every fresh answer, kUnavailable ones included, is offered to the cache; which ones it keeps
  // and serves is the cache's rule.
  for (std::size_t j = 0; j < asked.size(); ++j) cache_.Put(askedKeys[j], fresh[j]);
  for (std::size_t i = 0; i < queries.size(); ++i) {
    if (askedFor[i] != SIZE_MAX) answers[i] = fresh[askedFor[i]];
  }
  return answers;
}

// On a failed search this returns without GiveBack, so the failing connection is dropped rather
// than pooled.
Result<DirectorySurvey> LdapDirectory::Survey() const {
  auto connection = Borrow();
  if (!connection) return connection.failure();
  // "1.1": no attributes, only that the entry is there.
  const std::vector<std::string> noAttributes{"1.1"};
  const auto count = [&](const SearchScope& scope, const std::string& question) -> Result<std::size_t> {
    auto result = connection->Search(scope.base, Within(scope.filter, question), noAttributes, settings_.pageSize,
                                     settings_.searchTimeout);
    if (auto* failure = std::get_if<SearchFailure>(&result)) {
      return Failure{"LdapSurvey", scope.base, 0, "the directory cannot be searched: " + failure->why};
    }
    return std::get<std::vector<RawEntry>>(result).size();
  };
  const std::string& agentName = settings_.attributes.agentName;
  // People are counted by the presence of the agent-name attribute, for example
  // (kalveroAgentName=*) ANDed with the people filter. With no agent-name attribute set, the count
  // is of every entry in the people scope.
  auto users = count(settings_.people, "(" + (agentName.empty() ? std::string("objectClass") : agentName) + "=*)");
  if (!users) return users.failure();
  auto agents = count(settings_.agents, "(objectClass=*)");
  if (!agents) return agents.failure();
  GiveBack(std::move(*connection));
  return DirectorySurvey{*users, *agents};
}

std::vector<DirectoryAnswer> LdapDirectory::AskServer(std::span<const DirectoryQuery> queries) const {
  // A single failed search fails every question of the batch, because the entries found so far
  // cannot tell a true absence from a missing one.
  const auto allUnavailable = [&](const std::string& why) {
    return std::vector<DirectoryAnswer>(queries.size(), Unavailable(why));
  };
  // People are searched first and agents second. A DN found in both therefore keeps its people
  // attributes and is flagged as an agent afterwards.
  constexpr std::array kKinds{Kind::kPeople, Kind::kAgents};
  std::array<std::vector<std::string>, kKinds.size()> questionsOf;
  bool anyQuestion = false;
  for (std::size_t k = 0; k < kKinds.size(); ++k) {
    for (const auto& query : queries) {
      if (!Asks(query, kKinds[k])) continue;
      for (auto& filter : QuestionFilters(settings_.attributes, kKinds[k], query)) {
        questionsOf[k].push_back(std::move(filter));
      }
    }
    anyQuestion = anyQuestion || !questionsOf[k].empty();
  }

  // Keys no entry can match (an empty one, a name with an empty part) need no server.
  if (!anyQuestion) return std::vector<DirectoryAnswer>(queries.size());
  // One connection serves every chunk of both kinds.
  auto connection = Borrow();
  if (!connection) return allUnavailable("the directory cannot be used: " + FailureText(connection.failure()));

  // Every entry found, per kind, each once (by its DN), in the server's order.
  std::vector<DirectoryEntry> found;
  std::map<std::string, std::size_t> foundByDn;
  for (std::size_t k = 0; k < kKinds.size(); ++k) {
    const Kind kind = kKinds[k];
    const SearchScope& scope = kind == Kind::kPeople ? settings_.people : settings_.agents;
    const auto attributes = AttributesOf(settings_.attributes, kind);
    const std::vector<std::string>& questions = questionsOf[k];
    // A question's filters may fall into two chunks: the entries are mapped back afterwards.
    for (std::size_t start = 0; start < questions.size(); start += settings_.chunkSize) {
      const std::size_t count = std::min(settings_.chunkSize, questions.size() - start);
      const std::string filter =
          Within(scope.filter, AnyOf(std::span<const std::string>(questions).subspan(start, count)));
      auto result = connection->Search(scope.base, filter, attributes, settings_.pageSize, settings_.searchTimeout);
      // Only a lost connection is retried, and only once, on a fresh connection. The assignment
      // destroys the old handle, and a second failure makes every answer kUnavailable.
      if (auto* failure = std::get_if<SearchFailure>(&result); failure && failure->connectionLost) {
        // A kept connection the server has closed meanwhile (it restarted): once more, anew.
        connection = LdapConnection::Open(settings_);
        if (!connection) return allUnavailable("the directory cannot be used: " + FailureText(connection.failure()));
        result = connection->Search(scope.base, filter, attributes, settings_.pageSize, settings_.searchTimeout);
      }
      if (auto* failure = std::get_if<SearchFailure>(&result)) {
        return allUnavailable("the directory cannot be searched: " + failure->why);
      }
      for (const RawEntry& raw : std::get<std::vector<RawEntry>>(result)) {
        // Entries are merged by DN: the first sighting builds the entry, and a later sighting in
        // the agents' scope only sets kalveroAgent.
        const auto [place, added] = foundByDn.emplace(raw.dn, found.size());
        if (added) {
          found.push_back(EntryOf(raw, settings_.attributes, kind));
        } else if (kind == Kind::kAgents) {
          found[place->second].kalveroAgent = true;
        }
      }
    }
  }
  // This is reached only when every search succeeded; every earlier return drops the connection
  // instead of pooling it.
  GiveBack(std::move(*connection));

  // Mapped back through an index of the entries' addresses and names, so that a message with
  // thousands of recipients costs in proportion to them, not to their product.
  const EntryIndex index(found);
  std::vector<DirectoryAnswer> answers(queries.size());
  for (std::size_t i = 0; i < queries.size(); ++i) {
    // The index only narrows the entries to consider; Matches applies the lookup rules to each of
    // them.
    for (const std::size_t candidate : index.Candidates(queries[i])) {
      if (Matches(queries[i], found[candidate])) answers[i].entries.push_back(found[candidate]);
    }
    answers[i].state = answers[i].entries.empty() ? DirectoryAnswer::State::kNotFound : DirectoryAnswer::State::kFound;
  }
  return answers;
}

}  // namespace kvt::ldap_directory

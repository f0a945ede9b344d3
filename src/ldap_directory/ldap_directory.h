#pragma once

// The organisation's LDAP directory as a conversion's Directory. One Find asks the server all
// of a message's questions at once: per kind of entry (people, Kalvero agents) one search with
// an OR filter of the questions, split into chunks of settings.chunkSize, and maps what came
// back onto each question by the lookup rules. Answers found and not found are cached
// (answer_cache.h states when a cached answer serves); a server that cannot be reached or
// refuses makes every question not answered from the cache kUnavailable, with the reason.
//
// Connections are opened on first need, not at construction, so that a gateway starts while
// the directory is down; each Find borrows one connection of a small pool, so that threads do
// not share one.

#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "conversion_context/directory.h"
#include "kvt_format/result.h"
#include "ldap_directory/answer_cache.h"
#include "ldap_directory/ldap_connection.h"
#include "ldap_directory/ldap_settings.h"

namespace kvt::ldap_directory {

// What the directory holds, for an administrator's check (kvtgate --check).
struct DirectorySurvey {
  std::size_t kalveroUsers = 0;  // people that name a Kalvero agent
  std::size_t agents = 0;        // Kalvero agents' own entries
};

class LdapDirectory final : public Directory {
 public:
  // The directory, or why its settings cannot be used. Reaches no server yet.
  static Result<std::unique_ptr<LdapDirectory>> Open(LdapSettings settings, AnswerCache::Now now = {});

  std::vector<DirectoryAnswer> Find(std::span<const DirectoryQuery> queries) const override;

  // Connects, binds and counts the Kalvero users and agents; the failure says why it could not.
  // Reads every such entry's DN (in pages), so it is for a check, not for each message.
  Result<DirectorySurvey> Survey() const;

 private:
  LdapDirectory(LdapSettings settings, AnswerCache::Now now);

  std::vector<DirectoryAnswer> AskServer(std::span<const DirectoryQuery> queries) const;
  Result<LdapConnection> Borrow() const;
  void GiveBack(LdapConnection connection) const;

  LdapSettings settings_;
  AnswerCache cache_;
  mutable std::mutex poolMutex_;
  mutable std::vector<LdapConnection> idle_;
};

}  // namespace kvt::ldap_directory

#pragma once

// The directory's recent answers, so that a busy gateway does not ask the server about the same
// people for every message. Bounded in time and in size (the least recently used answer goes
// first); answers not found are kept too, as most recipients of a message are outside.
//
// The rule while the server is down: an answer serves until its time to live ends, whether the
// server answers meanwhile or not, and never after. An expired positive answer could send a
// person's mail to an agent that no longer serves them; an expired negative one would pass a
// Kalvero user's invitation unconverted. Both decide on data the directory no longer vouches
// for, so once expired an answer is gone and a question the server cannot answer is
// unavailable: the message waits (the gateway defers it) instead of being decided on it. An
// administrator bounds how stale a decision can be by the times to live; answers not found
// live shorter by default, since a person just added should be found soon. Answers unavailable
// are never kept.
//
// Safe to use from several threads at once.

#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "conversion_context/directory.h"
#include "ldap_directory/ldap_settings.h"

namespace kvt::ldap_directory {

class AnswerCache {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Now = std::function<TimePoint()>;

  // now: the clock the times to live run on; empty: the steady clock.
  explicit AnswerCache(CacheSettings settings, Now now = {});

  // The key a question is kept under: letter case does not change an answer.
  static std::string KeyOf(const DirectoryQuery& query);

  std::optional<DirectoryAnswer> Get(const std::string& key) const;
  // Keeps a found or not-found answer; an unavailable one is ignored.
  void Put(const std::string& key, const DirectoryAnswer& answer) const;
  std::size_t Size() const;

 private:
  struct Kept {
    DirectoryAnswer answer;
    TimePoint expires;
    std::list<std::string>::iterator use;  // its place in uses_, most recent first
  };

  TimePoint Current() const;

  CacheSettings settings_;
  Now now_;
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, Kept> kept_;
  mutable std::list<std::string> uses_;
};

}  // namespace kvt::ldap_directory

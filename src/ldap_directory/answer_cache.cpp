/*
 * Keeps answers in a hash map under KeyOf keys, alongside a list of keys ordered most recently
 * used first. Each kept answer holds its list iterator, so Get and Put move it to the front in
 * constant time and eviction takes from the back. One mutex guards both containers.
 */
#include "ldap_directory/answer_cache.h"

namespace kvt::ldap_directory {

AnswerCache::AnswerCache(CacheSettings settings, Now now) : settings_(settings), now_(std::move(now)) {}

AnswerCache::TimePoint AnswerCache::Current() const {
  return now_ ? now_() : std::chrono::steady_clock::now();
}

std::string AnswerCache::KeyOf(const DirectoryQuery& query) {
  std::string key;
  key.reserve(query.key.size() + 2);
  key += static_cast<char>('0' + static_cast<int>(query.by));
  key += ':';
  for (const char c : query.key) key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return key;
}

std::optional<DirectoryAnswer> AnswerCache::Get(const std::string& key) const {
  // A maxAnswers of zero turns the cache off for Get and Put alike.
  if (settings_.maxAnswers == 0) return std::nullopt;
  const TimePoint now = Current();
  const std::lock_guard lock(mutex_);
  const auto found = kept_.find(key);
  if (found == kept_.end()) return std::nullopt;
  // An expired answer is erased when it is read, not on a timer.
  if (found->second.expires <= now) {
    uses_.erase(found->second.use);
    kept_.erase(found);
    return std::nullopt;
  }
  uses_.splice(uses_.begin(), uses_, found->second.use);
  return found->second.answer;
}

void AnswerCache::Put(const std::string& key, const DirectoryAnswer& answer) const {
  if (settings_.maxAnswers == 0 || answer.unavailable()) return;
  const auto lifetime = answer.found() ? settings_.foundFor : settings_.notFoundFor;
  // A zero or negative time to live keeps nothing.
  if (lifetime.count() <= 0) return;
  const TimePoint expires = Current() + lifetime;
  const std::lock_guard lock(mutex_);
  if (const auto found = kept_.find(key); found != kept_.end()) {
    found->second.answer = answer;
    found->second.expires = expires;
    uses_.splice(uses_.begin(), uses_, found->second.use);
    return;
  }
  // Least recently used answers are evicted before inserting, so the size stays within maxAnswers.
  while (kept_.size() >= settings_.maxAnswers && !uses_.empty()) {
    kept_.erase(uses_.back());
    uses_.pop_back();
  }
  uses_.push_front(key);
  kept_.emplace(key, Kept{answer, expires, uses_.begin()});
}

std::size_t AnswerCache::Size() const {
  const std::lock_guard lock(mutex_);
  return kept_.size();
}

}  // namespace kvt::ldap_directory

/*
 * Files each entry's names under hashed keys in a flat bucket table and hands back, for a
 * looked-up name, the entries of the buckets its keys fall in. The constructor hashes each name's
 * canonical form and common name, folds the hashes into a power-of-two table, then counts and
 * places entries bucket by bucket. Candidates reads one or two buckets and merges them. Different
 * keys can share a bucket, so candidates still need checking by the caller.
 */
#include "platform/address_index.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <string>

#include "platform/platform_registry.h"

namespace platform::detail {
namespace {

// The keys a name of an entry is filed under, hashed without regard to letter case; canonical
// is room for the canonical form, reused from name to name.
template <typename Visit>
void ForEachKeyHash(std::string_view entryName, std::string& canonical, Visit&& visit) {
  if (CanonicalFormInto(entryName, canonical)) visit(HashIgnoringCase(canonical));
  if (const auto common = CommonName(entryName)) visit(HashIgnoringCase(*common));
}

}  // namespace

AddressIndex::AddressIndex(const std::vector<AddressBookEntry>& entries) {
  // Pass 1: each entry's bucket numbers (duplicates within an entry dropped), pass 2: place them.
  std::vector<uint64_t> hashes;
  hashes.reserve(2 * entries.size());
  std::vector<uint32_t> firstHash(entries.size() + 1);
  std::string canonical;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    firstHash[i] = static_cast<uint32_t>(hashes.size());
    for (const auto& name : entries[i].names) {
      ForEachKeyHash(name, canonical, [&](uint64_t hash) { hashes.push_back(hash); });
    }
  }
  firstHash[entries.size()] = static_cast<uint32_t>(hashes.size());
  if (hashes.empty()) return;

  // Table size is the hash count rounded up to a power of two: 5 hashes give bit_ceil 8 and mask
  // 7, so buckets 0 to 7.
  mask_ = std::bit_ceil(hashes.size()) - 1;
  for (auto& hash : hashes) hash &= mask_;
  std::vector<uint32_t> counts(mask_ + 2, 0);
  const auto eachBucketOfEntry = [&](std::size_t i, auto&& use) {
    const auto first = hashes.begin() + firstHash[i];
    const auto last = hashes.begin() + firstHash[i + 1];
    for (auto at = first; at != last; ++at) {
      // An entry whose two keys land in one bucket is counted and placed there once, so no bucket
      // lists an entry twice.
      if (std::find(first, at, *at) == at) use(*at);  // an entry once per bucket
    }
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    eachBucketOfEntry(i, [&](uint64_t bucket) { ++counts[bucket + 1]; });
  }
  // Prefix sum turns counts into starts: counts {0,2,1,3} become {0,2,3,6}, so bucket 1 spans
  // entries_[2, 3).
  for (std::size_t b = 1; b < counts.size(); ++b) counts[b] += counts[b - 1];
  starts_ = counts;
  entries_.resize(starts_.back());
  // Entries are placed in rising index order, so each bucket comes out sorted, which set_union in
  // Candidates relies on.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    eachBucketOfEntry(i, [&](uint64_t bucket) { entries_[counts[bucket]++] = static_cast<uint32_t>(i); });
  }
}

std::vector<uint32_t> AddressIndex::Bucket(std::string_view key) const {
  // An index built from no keys has no buckets; mask_ would otherwise read past starts_.
  if (starts_.empty()) return {};
  const uint64_t bucket = HashIgnoringCase(key) & mask_;
  return {entries_.begin() + starts_[bucket], entries_.begin() + starts_[bucket + 1]};
}

std::vector<uint32_t> AddressIndex::Candidates(std::string_view name,
                                               const std::optional<std::string>& canonical) const {
  if (name.empty()) return {};
  std::vector<uint32_t> found;
  if (canonical) found = Bucket(*canonical);
  if (name.find('/') == std::string_view::npos) {
    const auto byCommonName = Bucket(name);
    std::vector<uint32_t> merged;
    merged.reserve(found.size() + byCommonName.size());
    // Both buckets are sorted with no repeats, so the union keeps book order and lists an entry
    // found under both keys once.
    std::set_union(found.begin(), found.end(), byCommonName.begin(), byCommonName.end(),
                   std::back_inserter(merged));
    found = std::move(merged);
  }
  return found;
}

}  // namespace platform::detail

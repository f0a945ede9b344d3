#include "host_access/kalvero_entries.h"

#include <array>
#include <utility>

#include "host_access/lookup_user_item.h"

namespace kvt {
namespace {

// In the order of KalveroEntry's members; the agent name first, as every caller asks for it
// first (a name that cannot be translated is logged under it).
constexpr std::array<std::string_view, 4> kItems = {
    "KalveroAgentName", "KalveroCalendarServer", "KalveroCalendarPath", "KalveroEntryType"};

}  // namespace

const KalveroEntry* KalveroEntries::Find(std::string_view name) {
  if (const auto known = found_.find(name); known != found_.end()) return &known->second;
  auto texts = LookupUserItems(name, kItems);
  if (!texts) return nullptr;
  KalveroEntry entry{std::move((*texts)[0]), std::move((*texts)[1]), std::move((*texts)[2]),
                     std::move((*texts)[3])};
  return &found_.emplace(std::string(name), std::move(entry)).first->second;
}

}  // namespace kvt

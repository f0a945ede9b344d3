#include "host_access/lookup_user_item.h"

#include "host_access/scoped_handles.h"
#include "host_access/native_text.h"
#include "platform/velto_api.h"

namespace kvt {
namespace {

constexpr std::string_view kUsersView = "$Users";
constexpr uint16_t kLookupTextSize = 256;
constexpr uint16_t kCanonicalNameSize = 257;

}  // namespace

std::optional<std::vector<std::string>> LookupUserItems(
    std::string_view name, std::span<const std::string_view> itemNames) {
  if (itemNames.empty()) return std::vector<std::string>();
  // The address book holds its names in the platform's character set.
  const auto platformName = ToPlatformText(name, itemNames.front());
  if (!platformName) return std::nullopt;
  // The result belongs to the caller: unlocked and freed on every path.
  ScopedBlock result;
  if (platform::LookupNames(kUsersView, *platformName, itemNames, result.out()) !=
      platform::kOk) {
    return std::nullopt;
  }
  const LockedBlock locked(result.get());
  const std::byte* address = locked.address();
  if (address == nullptr) return std::nullopt;
  // The result holds a record for the name looked up, found or not.
  uint16_t matches = 0;
  const std::byte* nameRecord = platform::NextLookupName(address, nullptr, matches);
  if (nameRecord == nullptr) return std::nullopt;
  std::vector<std::string> texts(itemNames.size());
  if (matches == 0) return texts;
  const std::byte* match = platform::NextLookupMatch(address, nameRecord, nullptr);
  if (match == nullptr) return std::nullopt;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    texts[i] = platform::ReadLookupText(match, static_cast<uint16_t>(i), 0, kLookupTextSize);
  }
  return texts;
}

std::optional<std::string> LookupUserItem(std::string_view name, std::string_view itemName) {
  auto texts = LookupUserItems(name, std::span<const std::string_view>(&itemName, 1));
  if (!texts) return std::nullopt;
  return std::move(texts->front());
}

std::optional<std::string> CanonicalAgentName(std::string_view agentName) {
  // The address book's texts are in the platform's character set already.
  std::string canonical;
  if (platform::CanonicalizeName(agentName, canonical, kCanonicalNameSize) != platform::kOk) {
    return std::nullopt;
  }
  return canonical;
}

}  // namespace kvt

#include "notice_in/lookup_user_item.h"

#include "notice_in/native_text.h"
#include "platform/support_library.h"
#include "platform/velto_api.h"

namespace kvt {
namespace {

constexpr std::string_view kUsersView = "$Users";
constexpr uint16_t kLookupTextSize = 256;

// The lookup result belongs to the caller: unlocked and freed on every path.
class LookupResult {
 public:
  LookupResult() = default;
  ~LookupResult() {
    if (address_ != nullptr) platform::UnlockMemory(block_);
    if (block_ != 0 && platform::FreeMemory(block_) != platform::kOk) {
      platform::ReportError(platform::kReleaseFailed, 0);
    }
  }
  LookupResult(const LookupResult&) = delete;
  LookupResult& operator=(const LookupResult&) = delete;

  platform::MemHandle& block() { return block_; }
  const std::byte* Lock() { return address_ = platform::LockMemory(block_); }

 private:
  platform::MemHandle block_ = 0;
  const std::byte* address_ = nullptr;
};

}  // namespace

std::optional<std::string> LookupUserItem(std::string_view name, std::string_view itemName) {
  // The address book holds its names in the platform's character set.
  const auto platformName = ToPlatformText(name);
  if (!platformName) return std::nullopt;
  LookupResult result;
  if (platform::LookupNames(kUsersView, *platformName, itemName, result.block()) !=
      platform::kOk) {
    return std::nullopt;
  }
  const std::byte* address = result.Lock();
  if (address == nullptr) return std::nullopt;
  // The result holds a record for the name looked up, found or not.
  uint16_t matches = 0;
  const std::byte* nameRecord = platform::NextLookupName(address, nullptr, matches);
  if (nameRecord == nullptr) return std::nullopt;
  if (matches == 0) return std::string();
  const std::byte* match = platform::NextLookupMatch(address, nameRecord, nullptr);
  if (match == nullptr) return std::nullopt;
  return platform::ReadLookupText(match, 0, 0, kLookupTextSize);
}

}  // namespace kvt

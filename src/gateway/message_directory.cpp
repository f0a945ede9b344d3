/*
 * Adapts the context's directory to the bridge's callbacks, converting names between the native
 * code page and UTF-8. Each answer, found or not, is cached per name or per lower-cased address.
 * Know seeds the address cache with answers already fetched, and Asked does the lookups and
 * records the first reason the directory was unavailable.
 */
#include "gateway/message_directory.h"

#include "ical_bridge/ical_text.h"

namespace kvt::gateway {

MessageDirectory::MessageDirectory(const Directory& directory, uint32_t nativeCodePage)
    : directory_(directory), nativeCodePage_(nativeCodePage) {
  // A name that cannot convert to UTF-8, has no entry, or has an empty item yields none.
  bridge_.itemOf = [this](std::string_view name,
                          std::string_view item) -> std::optional<std::string> {
    const auto utf8 = ical::NativeToUtf8(name, nativeCodePage_);
    if (!utf8) return std::nullopt;
    const DirectoryEntry* entry = Asked(LookupBy::kName, *utf8, byName_);
    // The book's texts stay in its own characters, as the platform's lookup gives them.
    if (entry == nullptr || entry->Item(item).empty()) return std::nullopt;
    return std::string(entry->Item(item));
  };
  bridge_.addressOf = [this](std::string_view name) {
    return bridge_.itemOf(name, items::kInternetAddress);
  };
  bridge_.nameOf = [this](std::string_view address) -> std::optional<std::string> {
    const DirectoryEntry* entry = Asked(LookupBy::kAddress, ical::LowerAscii(address), byAddress_);
    if (entry == nullptr || entry->names.empty()) return std::nullopt;
    return ical::Utf8ToNative(entry->names.front(), nativeCodePage_);
  };
}

void MessageDirectory::Know(std::string_view address, const DirectoryEntry* entry) {
  // try_emplace keeps the first answer for an address, so a later Know for it replaces nothing.
  byAddress_.try_emplace(ical::LowerAscii(address),
                         entry == nullptr ? std::nullopt : std::optional<DirectoryEntry>(*entry));
}

const DirectoryEntry* MessageDirectory::Asked(
    LookupBy by, const std::string& key, std::map<std::string, std::optional<DirectoryEntry>>& kept) {
  auto at = kept.find(key);
  if (at == kept.end()) {
    DirectoryAnswer answer = FindOne(directory_, by, key);
    if (answer.unavailable()) {
      if (!unavailable_) unavailable_ = answer.why;
      return nullptr;  // not kept: the message waits for the directory anyway
    }
    std::optional<DirectoryEntry> entry;
    if (by == LookupBy::kAddress) {
      // The name behind an address is that of the first entry that has a name.
      for (DirectoryEntry& found : answer.entries) {
        if (!found.names.empty()) {
          entry = std::move(found);
          break;
        }
      }
    } else if (answer.found() && !answer.entries.empty()) {
      entry = std::move(answer.entries.front());
    }
    at = kept.emplace(key, std::move(entry)).first;
  }
  // The pointer refers into the map, whose nodes stay in place as other keys are added.
  return at->second ? &*at->second : nullptr;
}

}  // namespace kvt::gateway

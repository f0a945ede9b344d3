#pragma once

// The people of one decision as the iCalendar bridge asks them (a name's address and items, the
// name behind an address), answered from the context's directory: what Route asked already is
// taken as it came, anything else asked once and kept for the rest of the decision. One
// decision's own, used on its thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "conversion_context/directory.h"
#include "ical_bridge/bridge.h"

namespace kvt::gateway {

class MessageDirectory {
 public:
  MessageDirectory(const Directory& directory, uint32_t nativeCodePage);
  MessageDirectory(const MessageDirectory&) = delete;
  MessageDirectory& operator=(const MessageDirectory&) = delete;

  // What the directory answered for a mail address already (null: no entry has it).
  void Know(std::string_view address, const DirectoryEntry* entry);

  // The lookups as the bridge takes them, names and addresses in the native code page. They
  // point into this object, which must outlive them.
  const ical::Directory& ForBridge() const { return bridge_; }

  // Why the directory could not answer a question the bridge asked; none while it could. A
  // lookup it could not answer was taken as not found, so the caller defers the message.
  const std::optional<std::string>& Unavailable() const { return unavailable_; }

 private:
  // The first entry found; null when none or the directory cannot answer.
  const DirectoryEntry* Asked(LookupBy by, const std::string& key,
                              std::map<std::string, std::optional<DirectoryEntry>>& kept);

  const Directory& directory_;
  uint32_t nativeCodePage_;
  std::map<std::string, std::optional<DirectoryEntry>> byName_;     // UTF-8 names as asked
  std::map<std::string, std::optional<DirectoryEntry>> byAddress_;  // lower-case addresses
  std::optional<std::string> unavailable_;
  ical::Directory bridge_;
};

}  // namespace kvt::gateway

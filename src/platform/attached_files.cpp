// Attached files: which objects of a database the items of its notes name, counted as items
// come and go, so that a message's files are deleted with its last copy at a cost that does not
// grow with the mail the mail box holds.

#include "platform/item_values.h"
#include "platform/platform_registry.h"

namespace platform::detail {

std::optional<uint32_t> AttachedObject(std::span<const std::byte> value) {
  // Values were checked against their data type when written: the id is there to read.
  const auto typed = SplitDataType(value);
  if (!typed || typed->dataType != kTypeFile || typed->value.size() < kFileNameOffset) {
    return std::nullopt;
  }
  return LoadU32(typed->value, kFileObjectIdOffset);
}

void HoldObject(DbHandle database, std::optional<uint32_t> object) {
  Database* db = FindDatabase(database);
  if (!object || db == nullptr) return;
  ++db->fileHolders[*object];  // inserts or throws; either way the count is right
}

void UnholdObject(DbHandle database, std::optional<uint32_t> object) noexcept {
  Database* db = FindDatabase(database);
  if (!object || db == nullptr) return;
  auto holders = db->fileHolders.find(*object);
  if (holders == db->fileHolders.end()) return;
  if (--holders->second > 0) return;
  db->fileHolders.erase(holders);
  if (db->mailBox) db->objects.erase(*object);
}

void HoldFile(DbHandle database, std::span<const std::byte> value) {
  HoldObject(database, AttachedObject(value));
}

void UnholdFile(DbHandle database, std::span<const std::byte> value) noexcept {
  UnholdObject(database, AttachedObject(value));
}

void HoldFiles(DbHandle database, const std::vector<StoredItem>& items) {
  std::size_t held = 0;
  try {
    for (; held < items.size(); ++held) HoldFile(database, items[held].value);
  } catch (...) {
    while (held-- > 0) UnholdFile(database, items[held].value);
    throw;
  }
}

void UnholdFiles(DbHandle database, const std::vector<StoredItem>& items) noexcept {
  for (const auto& item : items) UnholdFile(database, item.value);
}

}  // namespace platform::detail

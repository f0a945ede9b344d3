#include "ical_bridge/carrier_context.h"

#include <algorithm>

#include "ical_bridge/ical_text.h"
#include "kvt_format/value_codec.h"

namespace kvt::ical {

bool ResolveUid(std::string_view uid, const CarrierContext& context,
                std::optional<EventUniqueId>& id, std::string& error) {
  id = UniqueIdOfUid(uid);
  if (id || context.store == nullptr) return true;
  std::optional<std::string> paired;
  if (!context.store->UniqueIdFor(uid, paired, error)) return false;
  if (!paired) return true;
  auto message = NewDecomposedMessage(0);
  auto value = ParseKvtValue(*message, ValueKind::UniqueId, *paired);
  if (!value) {
    error = "the store's unique id for UID " + std::string(uid) + " cannot be read";
    return false;
  }
  id = std::get<EventUniqueId>(*value);
  return true;
}

void Warn(const CarrierContext& context, std::string warning) {
  // Each warning once, however many properties it concerns.
  if (context.warnings == nullptr || std::find(context.warnings->begin(), context.warnings->end(),
                                               warning) != context.warnings->end()) {
    return;
  }
  context.warnings->push_back(std::move(warning));
}

std::string OccurrenceKey(std::string_view uid, std::string_view originalStart) {
  return std::string(uid) + '\x1f' + std::string(originalStart);
}

std::string_view UidOfKey(std::string_view key) {
  return key.substr(0, key.find('\x1f'));
}

}  // namespace kvt::ical

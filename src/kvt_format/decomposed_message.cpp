/*
 * Builds and releases decomposed messages and items. The creators return null when allocation
 * fails. The Add functions check a value against its keyword's kind before copying it onto a field
 * list, and AppendField is the one path for message and item fields. Allocation failures there and
 * in AddItemToMessage are reported to the platform and become false. ReleaseDecomposedMessage
 * closes the converters before freeing the message.
 */
#include "kvt_format/decomposed_message.h"

#include <new>
#include <utility>

#include "kvt_format/code_page.h"
#include "platform/support_library.h"

namespace kvt {
namespace {

// A custom-dates value whose arrays differ in length would send readers past the shorter one.
bool IsWellFormed(const FieldValue& value) {
  if (const auto* dates = std::get_if<CustomDates>(&value)) {
    // For example, three starts with two ends is refused.
    return dates->starts.size() == dates->ends.size();
  }
  return true;
}

bool AppendField(std::vector<DecomposedField>& fields, int32_t keyword, const FieldValue& value) {
  // An unknown keyword, or a kind that stores nothing, is refused without any report.
  if (!IsKeyword(keyword)) return false;
  const ValueKind kind = KeywordKind(keyword);
  if (!IsStorableKind(kind)) return false;
  // The source of an empty value is ignored: the field stores nothing.
  const bool empty = kind == ValueKind::Empty;
  // Other kinds need the matching alternative and a well-formed shape, so a Text keyword given a
  // uint32_t fails.
  if (!empty && (!ValueMatchesKind(value, kind) || !IsWellFormed(value))) return false;
  try {
    // line stays 0, which marks a field that was built rather than read from text.
    fields.push_back(DecomposedField{keyword, empty ? FieldValue{} : value});
  } catch (const std::bad_alloc&) {
    // Only allocation failure is reported, with the size of one field.
    platform::ReportError(platform::kLocalAllocationFailed, sizeof(DecomposedField));
    return false;
  }
  return true;
}

}  // namespace

MessagePtr NewDecomposedMessage(int32_t type) {
  try {
    auto message = std::make_unique<DecomposedMessage>();
    // codePage starts at the native page while nativeCodePage stays 0, so NeedsConversion is false
    // for built messages.
    message->codePage = platform::NativeCodePage();
    message->type = type;
    return message;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

ItemRef NewDecomposedItem(int32_t itemType) {
  try {
    auto item = std::make_shared<DecomposedItem>();
    item->itemType = itemType;
    return item;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool AddItemToMessage(DecomposedMessage& message, const ItemRef& item) {
  if (!item) return false;
  // Only adding the current tail again is caught; an item earlier in the list can be added once
  // more.
  if (!message.items.empty() && message.items.back() == item) {
    platform::ReportError(platform::kListLinkInconsistent, 0);
    return false;
  }
  try {
    message.items.push_back(item);
  } catch (const std::bad_alloc&) {
    platform::ReportError(platform::kLocalAllocationFailed, sizeof(ItemRef));
    return false;
  }
  return true;
}

bool AddMessageField(DecomposedMessage& message, int32_t keyword, const FieldValue& value) {
  return AppendField(message.fields, keyword, value);
}

bool AddItemField(DecomposedItem& item, int32_t keyword, const FieldValue& value) {
  return AppendField(item.fields, keyword, value);
}

const FieldValue* FindItemField(const DecomposedItem& item, int32_t keyword) {
  for (const auto& field : item.fields) {
    // Only the first field with the keyword is found; later ones are never returned.
    if (field.keyword == keyword) return &field.value;
  }
  return nullptr;
}

void ReleaseItem(ItemRef& item) {
  // This drops only the caller's reference; a message holding the item keeps it alive.
  item.reset();
}

void ReleaseDecomposedMessage(MessagePtr& message) {
  if (!message) return;
  // A null pointer does nothing; otherwise the converters close before the message is freed.
  CloseMessageCharsets(*message);
  message.reset();
}

bool ValueMatchesKind(const FieldValue& value, ValueKind kind) {
  switch (kind) {
    case ValueKind::Empty:
      return std::holds_alternative<std::monostate>(value);
    case ValueKind::Byte:
      return std::holds_alternative<uint8_t>(value);
    case ValueKind::Short:
      return std::holds_alternative<uint16_t>(value);
    case ValueKind::Long:
      return std::holds_alternative<uint32_t>(value);
    case ValueKind::Text:
      return std::holds_alternative<ValueText>(value);
    case ValueKind::DateTime:
      return std::holds_alternative<DateTimeParts>(value);
    case ValueKind::UniqueId:
      return std::holds_alternative<EventUniqueId>(value);
    case ValueKind::Person:
      return std::holds_alternative<PersonValue>(value);
    case ValueKind::RepeatRule:
      return std::holds_alternative<RepeatRule>(value);
    case ValueKind::CustomDates:
      return std::holds_alternative<CustomDates>(value);
    case ValueKind::RepeatAction:
      return std::holds_alternative<RepeatAction>(value);
    case ValueKind::CreatorApp:
      return std::holds_alternative<CreatorApp>(value);
    case ValueKind::UnidList:
      return std::holds_alternative<UnidList>(value);
    // Any kind not listed, including those that store nothing, matches no value.
    default:
      return false;  // kinds that store nothing
  }
}

}  // namespace kvt

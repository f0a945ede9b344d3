#pragma once

// The decomposed form of one scheduling message: message-level fields and a list of items,
// each with its own fields. The KVT reader and the notice reader build it; the KVT writer and
// the notice writer read it.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "kvt_format/keyword_table.h"
#include "kvt_format/values.h"
#include "platform/charset_library.h"

namespace kvt {

struct DecomposedField {
  int32_t keyword = 0;
  FieldValue value;
  int line = 0;  // the KVT line the field was read from; 0 when it was not read from a text
};

// Items are shared: the message holds one reference, a builder may hold another while it
// fills the item. The reference count is the shared_ptr's use count.
struct DecomposedItem {
  int32_t itemType = 0;
  // The storage of its texts, shared with the message it was read with (null when built), so
  // that an item outliving its message keeps its texts.
  std::shared_ptr<TextArena> textStorage;
  std::vector<DecomposedField> fields;
};
using ItemRef = std::shared_ptr<DecomposedItem>;

struct DecomposedMessage {
  uint32_t nativeCodePage = 0;
  uint32_t codePage = 0;
  int32_t type = 0;
  int typeLine = 0;  // the KVT line of the type; 0 when it was not read from a text
  // A message read from KVT text keeps the texts of its values here, one block after another,
  // and drops them all at once with the last of the message and its items: thousands of
  // attendees cost a few allocations, not three each. Null for a message that is built: its
  // texts allocate as strings do. Declared before the fields, so it outlives them.
  std::shared_ptr<TextArena> textStorage;
  std::vector<DecomposedField> fields;
  // The item list from head to tail. The KVT reader puts each new item at the head and the KVT
  // writer walks from the tail, so a text read and written again keeps its item order; the
  // builder appends at the tail.
  std::deque<ItemRef> items;
  // Character-set handles, open while the message's texts need converting.
  std::optional<platform::CharsetConverter> nativeCharset;
  std::optional<platform::CharsetConverter> intermediateCharset;
  std::optional<platform::CharsetConverter> messageCharset;
};
using MessagePtr = std::unique_ptr<DecomposedMessage>;

// The allocator for texts of the message's values: its text storage, or the heap.
[[nodiscard]] inline ArenaAllocator<char> TextAllocator(const DecomposedMessage& message) {
  return ArenaAllocator<char>(message.textStorage.get());
}

// Builder operations. Adding a field stores a copy of the value; the value's alternative must
// be the one of the keyword's value kind, and kinds 0, 1, 9 and 15 are refused (false, list
// unchanged, nothing reported).
[[nodiscard]] MessagePtr NewDecomposedMessage(int32_t type);  // codePage = NativeCodePage()
[[nodiscard]] ItemRef NewDecomposedItem(int32_t itemType);
// Appends at the tail; adding the item that is already the tail reports 69 and fails.
[[nodiscard]] bool AddItemToMessage(DecomposedMessage& message, const ItemRef& item);
[[nodiscard]] bool AddMessageField(DecomposedMessage& message, int32_t keyword,
                                   const FieldValue& value);
[[nodiscard]] bool AddItemField(DecomposedItem& item, int32_t keyword, const FieldValue& value);
// The value of the first field of the item with that keyword; null when there is none.
const FieldValue* FindItemField(const DecomposedItem& item, int32_t keyword);
// Drops the builder's reference (the item lives on while the message holds it).
void ReleaseItem(ItemRef& item);
// Releases everything of the message, closing its character-set handles.
void ReleaseDecomposedMessage(MessagePtr& message);

// Whether a value's alternative is the one of a value kind.
[[nodiscard]] bool ValueMatchesKind(const FieldValue& value, ValueKind kind);

}  // namespace kvt

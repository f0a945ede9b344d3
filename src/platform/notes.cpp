// Items of notes. Item names are compared exactly (letter case counts). An item's value lives
// in a block that belongs to the note: the data type, then the value.

#include <algorithm>

#include "platform/item_values.h"
#include "platform/platform_registry.h"

namespace platform {

using detail::FindNote;
using detail::GuardedStatus;
using detail::Item;
using detail::Note;

namespace detail {

// An empty name matches every item, so it gives the note's first item; nullptr when nothing
// matches.
const Item* FirstItem(const Note& note, std::string_view name) {
  for (const auto& item : note.items) {
    if (name.empty() || item.name == name) return &item;
  }
  return nullptr;
}

// Builds a pending text list draft into the item's block as data type, entry count, each entry's
// length, then the texts. Two entries "ab" and "c" give 2 + 2 + 2*2 + 3 = 11 bytes. The settled
// flag makes later calls do nothing.
void SettleItem(const Item& item) {
  TextListDraft* draft = item.draft.get();
  if (draft == nullptr || draft->settled) return;
  const std::size_t count = draft->Count();
  Bytes whole(2 + 2 + 2 * count + draft->texts.size());
  StoreU16(whole, 0, kTypeTextList);
  StoreU16(whole, 2, static_cast<uint16_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    StoreU16(whole, 4 + 2 * i, static_cast<uint16_t>(draft->Entry(i).size()));
  }
  const auto texts = AsBytes(draft->texts);
  std::copy(texts.begin(), texts.end(), whole.begin() + 4 + 2 * count);
  ReplaceBlockBytes(*FindBlock(item.value), whole);
  draft->settled = true;
}

TypedValue ValueOf(const Item& item) {
  // Settling first makes the value include any pending draft.
  SettleItem(item);
  // An item's block always holds at least its data type: PutItem writes it so.
  return *SplitDataType(BlockBytes(*FindBlock(item.value)));
}

// Checks the handle, then the name, then the value. When not appending, the first item with that
// name is rewritten in place and keeps its id. The new value's file is held before the block
// changes and unheld if the change throws; the old value's object is let go only after success.
Status PutItem(NoteHandle handle, uint16_t flags, std::string_view name, uint16_t dataType,
               std::span<const std::byte> value, bool append) {
  Note* note = FindNote(handle);
  if (note == nullptr) return kInvalidHandle;
  if (name.empty()) return kBadArgument;
  if (!IsWellFormedValue(dataType, value)) return kWrongDataType;
  const Bytes whole = WithDataType(dataType, value);
  if (!append) {
    auto existing = std::find_if(note->items.begin(), note->items.end(),
                                 [&](const Item& item) { return item.name == name; });
    if (existing != note->items.end()) {
      Block& block = *FindBlock(existing->value);
      const auto before = AttachedObject(BlockBytes(block));
      HoldFile(note->database, whole);
      try {
        ReplaceBlockBytes(block, whole);
      } catch (...) {
        UnholdFile(note->database, whole);
        throw;
      }
      UnholdObject(note->database, before);
      existing->flags = flags;
      // The stored bytes are now the whole value, so a draft left over from before would settle
      // over them.
      existing->draft.reset();
      return kOk;
    }
  }
  // The item takes nextItem as its id, and nextItem advances only once the item is committed, so a
  // failed put uses up no id.
  Item item{note->nextItem, std::string(name), flags, 0, nullptr};
  ReserveOneMore(note->items);  // so that the commit below cannot fail
  item.value = NewBlock(whole, handle);
  try {
    // If holding the file throws, the new block is released so the note is left as it was.
    HoldFile(note->database, whole);
  } catch (...) {
    ReleaseBlock(item.value);
    throw;
  }
  ++note->nextItem;
  note->items.push_back(std::move(item));
  return kOk;
}

// The content is stored as a new object under the database's nextObject, and removed again if
// PutItem fails or throws. nextObject advances only on success. An id of 0 or content over
// UINT32_MAX bytes is kBadArgument.
Status AppendFileItem(NoteHandle handle, uint16_t flags, std::string_view name,
                      std::string_view fileName, std::span<const std::byte> content) {
  const Note* note = FindNote(handle);
  if (note == nullptr) return kInvalidHandle;
  Database* database = FindDatabase(note->database);
  if (database == nullptr) return kInvalidHandle;
  const uint32_t objectId = database->nextObject;
  if (objectId == 0 || content.size() > UINT32_MAX) return kBadArgument;
  const auto value = EncodeFile(
      FileValue{objectId, static_cast<uint32_t>(content.size()), std::string(fileName)});
  if (!value) return kBadArgument;
  database->objects.emplace(objectId, Bytes(content.begin(), content.end()));
  Status status = kNoMemory;
  try {
    status = PutItem(handle, flags, name, kTypeFile, *value, true);
  } catch (...) {
    database->objects.erase(objectId);
    throw;
  }
  if (status != kOk) {
    database->objects.erase(objectId);
    return status;
  }
  ++database->nextObject;
  return kOk;
}

}  // namespace detail

namespace {

// A note's items stand in the order of their ids (each new item takes the next id, and nothing
// reorders them), so an id is found by halving: walking a note item by item costs n log n.
std::vector<Item>::const_iterator ItemWithId(const std::vector<Item>& items, ItemId id) {
  // Binary search works because ids ascend through items.
  auto it = std::lower_bound(items.begin(), items.end(), id,
                             [](const Item& item, ItemId wanted) { return item.id < wanted; });
  return it != items.end() && it->id == id ? it : items.end();
}

void Describe(const Item& item, ItemInfo& info) {
  const auto value = detail::ValueOf(item);
  info.item = item.id;
  info.dataType = value.dataType;
  info.value = item.value;
  // The length counts the 2-byte data type as well as the value.
  info.valueLength = static_cast<uint32_t>(value.value.size() + 2);
}

// A previous id of 0 starts at the first item; otherwise the search starts just after that id, and
// an id not in the note is kBadArgument.
Status FindFrom(NoteHandle handle, std::string_view name, ItemId previous, ItemInfo& info) {
  const Note* note = FindNote(handle);
  if (note == nullptr) return kInvalidHandle;
  auto it = note->items.begin();
  if (previous != 0) {
    it = ItemWithId(note->items, previous);
    if (it == note->items.end()) return kBadArgument;
    ++it;
  }
  for (; it != note->items.end(); ++it) {
    if (name.empty() || it->name == name) {
      Describe(*it, info);
      return kOk;
    }
  }
  return kItemNotFound;
}

const Item* ItemById(const Note& note, ItemId id) {
  auto it = ItemWithId(note.items, id);
  return it == note.items.end() ? nullptr : &*it;
}

}  // namespace

Status FindItem(NoteHandle note, std::string_view name, ItemInfo& info) {
  return GuardedStatus("FindItem", [&] { return FindFrom(note, name, 0, info); });
}

Status FindNextItem(NoteHandle note, std::string_view name, ItemId previous, ItemInfo& info) {
  return GuardedStatus("FindNextItem", [&]() -> Status {
    // Here 0 is refused; FindItem is the call that starts from the first item.
    if (previous == 0) return kBadArgument;
    return FindFrom(note, name, previous, info);
  });
}

Status QueryItem(NoteHandle handle, ItemId id, std::string& name, uint16_t& flags,
                 ItemInfo& info) {
  return GuardedStatus("QueryItem", [&]() -> Status {
    const Note* note = FindNote(handle);
    if (note == nullptr) return kInvalidHandle;
    const Item* item = ItemById(*note, id);
    if (item == nullptr) return kItemNotFound;
    name = item->name;
    flags = item->flags;
    Describe(*item, info);
    return kOk;
  });
}

// The copy is always appended, never replacing an item of the same name. A file item between
// different databases gets its own copy of the attached object through AppendFileItem.
Status CopyItem(NoteHandle handle, NoteHandle sourceHandle, ItemId id) {
  return GuardedStatus("CopyItem", [&]() -> Status {
    const Note* note = FindNote(handle);
    const Note* source = FindNote(sourceHandle);
    if (note == nullptr || source == nullptr) return kInvalidHandle;
    const Item* item = ItemById(*source, id);
    if (item == nullptr) return kItemNotFound;
    const auto value = detail::ValueOf(*item);
    if (value.dataType != kTypeFile || note->database == source->database) {
      return detail::PutItem(handle, item->flags, item->name, value.dataType, value.value, true);
    }
    // The attached file's bytes live in the source's database: the copy needs its own object.
    const auto file = DecodeFile(value.value);
    const detail::Database* from = detail::FindDatabase(source->database);
    if (!file || from == nullptr) return kInvalidHandle;
    auto object = from->objects.find(file->objectId);
    if (object == from->objects.end()) return kObjectNotFound;
    return detail::AppendFileItem(handle, item->flags, item->name, file->name, object->second);
  });
}

Status AppendItem(NoteHandle note, uint16_t flags, std::string_view name, uint16_t dataType,
                  std::span<const std::byte> value) {
  return GuardedStatus("AppendItem", [&] {
    return detail::PutItem(note, flags, name, dataType, value, true);
  });
}

Status WriteItem(NoteHandle note, uint16_t flags, std::string_view name, uint16_t dataType,
                 std::span<const std::byte> value) {
  return GuardedStatus("WriteItem", [&] {
    return detail::PutItem(note, flags, name, dataType, value, false);
  });
}

// Removes every item with that name, exact letter case. Value handles are gathered before the
// items are erased; each one's file hold is then undone and its block released. No match is
// kItemNotFound.
Status DeleteItem(NoteHandle handle, std::string_view name) {
  return GuardedStatus("DeleteItem", [&]() -> Status {
    Note* note = FindNote(handle);
    if (note == nullptr) return kInvalidHandle;
    std::vector<MemHandle> values;
    for (const auto& item : note->items) {
      if (item.name == name) values.push_back(item.value);
    }
    if (values.empty()) return kItemNotFound;
    std::erase_if(note->items, [&](const Item& item) { return item.name == name; });
    for (MemHandle value : values) {
      detail::UnholdFile(note->database, detail::BlockBytes(*detail::FindBlock(value)));
      detail::ReleaseBlock(value);
    }
    return kOk;
  });
}

}  // namespace platform

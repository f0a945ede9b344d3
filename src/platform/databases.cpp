// In-memory databases: objects, notes and the notes SaveNote stored.

#include <algorithm>

#include "platform/item_values.h"
#include "platform/platform_registry.h"

namespace platform {

using detail::Database;
using detail::FindDatabase;
using detail::FindNote;
using detail::GuardedStatus;
using detail::Note;
using detail::State;

namespace detail {

// Only words 0 and 2 depend on the counter; words 1 and 3 are the same in every id. Call 1 gives
// word 0 = 0x9E3779B1 and word 2 = 1; call 2 gives 0x3C6EF362 and 2.
UniversalId NextUniversalId() {
  // Deterministic from the start of the process (or the last reset), so that runs repeat;
  // distinct for every call.
  const uint64_t n = ++State().uniqueIds;
  UniversalId id;
  id.words[0] = static_cast<uint32_t>(n * 2654435761u);
  id.words[1] = 0xC1257A31u;
  id.words[2] = static_cast<uint32_t>(n);
  id.words[3] = 0x4B565400u;
  return id;
}

// The note goes into the notes map first, and it is erased again if adding it to the database's
// open notes throws, so no note is left untracked by the database it names. When the database is
// not found, the note is still made but no database lists it.
NoteHandle NewNote(DbHandle database, const NoteIdentity& identity) {
  Note note;
  note.database = database;
  note.identity = identity;
  const NoteHandle handle = NewHandle();
  auto& notes = State().notes;
  notes.emplace(handle, std::move(note));
  if (Database* db = FindDatabase(database)) {
    try {
      db->openNotes.insert(handle);
    } catch (...) {
      notes.erase(handle);
      throw;
    }
  }
  return handle;
}

// Each stored value is copied into a new block made with the note's handle, and its files are
// held. If a hold fails, that block is released at once because it is not yet among the note's
// items; any failure then releases the whole note before rethrowing.
NoteHandle CopyNote(const std::vector<StoredItem>& items, const NoteIdentity& identity,
                    DbHandle database) {
  const NoteHandle handle = NewNote(database, identity);
  try {
    Note& note = State().notes.at(handle);
    note.items.reserve(items.size());
    for (const auto& item : items) {
      const MemHandle value = NewBlock(item.value, handle);
      try {
        HoldFile(database, item.value);
      } catch (...) {
        ReleaseBlock(value);
        throw;
      }
      note.items.push_back(Item{note.nextItem++, item.name, item.flags, value, nullptr});
    }
  } catch (...) {
    ReleaseNote(handle);
    throw;
  }
  return handle;
}

// Each item is settled before its bytes are read, and the bytes are copied, so the snapshot does
// not change with the note's blocks later.
std::vector<StoredItem> SnapshotItems(const Note& note) {
  std::vector<StoredItem> items;
  items.reserve(note.items.size());
  for (const auto& item : note.items) {
    SettleItem(item);
    const auto bytes = BlockBytes(*FindBlock(item.value));
    items.push_back(StoredItem{item.name, item.flags, {bytes.begin(), bytes.end()}});
  }
  return items;
}

}  // namespace detail

// The handle is written out only after the database has been added.
Status CreateDatabase(DbHandle& database) {
  return GuardedStatus("CreateDatabase", [&]() -> Status {
    const DbHandle handle = detail::NewHandle();
    State().databases.emplace(handle, Database{});
    database = handle;
    return kOk;
  });
}

// The open notes are copied first so the loop does not depend on openNotes staying unchanged while
// notes are released. Stored notes and objects go with the database.
Status CloseDatabase(DbHandle database) {
  return GuardedStatus("CloseDatabase", [&]() -> Status {
    const Database* db = FindDatabase(database);
    if (db == nullptr) return kInvalidHandle;
    if (db->mailBox) return kBadArgument;  // the mail box keeps its database
    const std::vector<NoteHandle> open(db->openNotes.begin(), db->openNotes.end());
    for (NoteHandle note : open) detail::ReleaseNote(note);
    State().databases.erase(database);
    return kOk;
  });
}

// Object ids count up from nextObject; once nextObject has wrapped to 0 every further store is
// refused. objectId is set only after the object is added.
Status StoreObject(DbHandle database, std::span<const std::byte> bytes, uint32_t& objectId) {
  return GuardedStatus("StoreObject", [&]() -> Status {
    Database* db = FindDatabase(database);
    if (db == nullptr) return kInvalidHandle;
    if (bytes.size() > UINT32_MAX || db->nextObject == 0) return kBadArgument;
    db->objects.emplace(db->nextObject, std::vector<std::byte>(bytes.begin(), bytes.end()));
    objectId = db->nextObject++;
    return kOk;
  });
}

Status DeleteObject(DbHandle database, uint32_t objectId) {
  return GuardedStatus("DeleteObject", [&]() -> Status {
    Database* db = FindDatabase(database);
    if (db == nullptr) return kInvalidHandle;
    return db->objects.erase(objectId) == 1 ? kOk : kObjectNotFound;
  });
}

// An offset equal to the object's size is allowed and yields an empty block, and the length is cut
// to what remains: for a 10-byte object, offset 8 and length 5 give 2 bytes, while offset 11 gives
// kBadArgument.
Status VDBDbReadObject(DbHandle database, uint32_t objectId, uint32_t offset, uint32_t length,
                       MemHandle& block) {
  return GuardedStatus("VDBDbReadObject", [&]() -> Status {
    const Database* db = FindDatabase(database);
    if (db == nullptr) return kInvalidHandle;
    auto object = db->objects.find(objectId);
    if (object == db->objects.end()) return kObjectNotFound;
    const std::span<const std::byte> bytes = object->second;
    if (offset > bytes.size()) return kBadArgument;
    const std::size_t count = std::min<std::size_t>(length, bytes.size() - offset);
    // The block is made with 0 in place of a note handle.
    block = detail::NewBlock(bytes.subspan(offset, count), 0);
    return kOk;
  });
}

// Gives a fresh id with every other field at its default, and makes no note; the database is only
// checked.
Status NewUniqueId(DbHandle database, NoteIdentity& identity) {
  return GuardedStatus("NewUniqueId", [&]() -> Status {
    if (FindDatabase(database) == nullptr) return kInvalidHandle;
    identity = NoteIdentity{};
    identity.id = detail::NextUniversalId();
    return kOk;
  });
}

Status CreateNote(DbHandle database, NoteHandle& note) {
  return GuardedStatus("CreateNote", [&]() -> Status {
    if (FindDatabase(database) == nullptr) return kInvalidHandle;
    NoteIdentity identity;
    identity.id = detail::NextUniversalId();
    note = detail::NewNote(database, identity);
    return kOk;
  });
}

Status CloseNote(NoteHandle note) {
  return GuardedStatus("CloseNote", [&]() -> Status {
    if (FindNote(note) == nullptr) return kInvalidHandle;
    detail::ReleaseNote(note);
    return kOk;
  });
}

// 0 also stands for an unknown note.
DbHandle NoteDatabase(NoteHandle note) {
  return detail::Guarded("NoteDatabase", DbHandle{0}, [&]() -> DbHandle {
    const Note* found = FindNote(note);
    return found == nullptr ? 0 : found->database;
  });
}

// 0 both for an unknown database and for one without open notes.
uint32_t OpenNoteCount(DbHandle database) {
  const Database* db = FindDatabase(database);
  return db == nullptr ? 0 : static_cast<uint32_t>(db->openNotes.size());
}

Status GetNoteHeader(NoteHandle note, NoteIdentity& identity) {
  return GuardedStatus("GetNoteHeader", [&]() -> Status {
    const Note* found = FindNote(note);
    if (found == nullptr) return kInvalidHandle;
    identity = found->identity;
    return kOk;
  });
}

// The whole identity is replaced, including its id, which decides the stored entry a later
// SaveNote writes to.
Status SetNoteHeader(NoteHandle note, uint16_t selector, const NoteIdentity& identity) {
  return GuardedStatus("SetNoteHeader", [&]() -> Status {
    Note* found = FindNote(note);
    if (found == nullptr) return kInvalidHandle;
    if (selector != kNoteIdentitySelector) return kBadArgument;
    found->identity = identity;
    return kOk;
  });
}

// Stored notes are keyed by identity id. The first save of an id creates the entry, and later
// saves replace its identity and items.
Status SaveNote(NoteHandle note, uint16_t /*flags*/) {
  return GuardedStatus("SaveNote", [&]() -> Status {
    Note* found = FindNote(note);
    if (found == nullptr) return kInvalidHandle;
    Database* db = FindDatabase(found->database);
    if (db == nullptr) return kInvalidHandle;
    auto stored = db->stored.find(found->identity.id);
    // Only the note handle whose save created the entry may overwrite it; another note with the
    // same id gets kDuplicateNote.
    if (stored != db->stored.end() && stored->second.savedFrom != note) return kDuplicateNote;
    auto items = detail::SnapshotItems(*found);
    // The snapshot's files are held before anything is committed; the hold is given back
    // wherever the snapshot is not kept.
    detail::HoldFiles(found->database, items);
    // Decides whether a failure below must remove the entry again and whether mail handed on
    // erases it.
    const bool isNew = stored == db->stored.end();
    try {
      // So that the commit below cannot fail, the new entry is made first, empty.
      if (isNew) {
        stored = db->stored.try_emplace(found->identity.id, detail::StoredNote{note, {}, {}}).first;
      }
      // Only a note with a mail box deposits its snapshot as a message.
      if (found->mailBox != 0) detail::DepositMessage(note, items);
    } catch (...) {
      if (isNew) db->stored.erase(found->identity.id);
      detail::UnholdFiles(found->database, items);
      throw;
    }
    // Mail handed on is the host's: the mail box does not keep it as well.
    if (found->mailBox != 0 && State().deliverMail) {
      // A new entry made above is removed; an existing one keeps its earlier items.
      if (isNew) db->stored.erase(stored);
      detail::UnholdFiles(found->database, items);
      return kOk;
    }
    // The old items' holds are given back only after the new ones were taken, so a file in both
    // snapshots stays held throughout.
    detail::UnholdFiles(found->database, stored->second.items);
    stored->second.identity = found->identity;
    stored->second.items = std::move(items);
    return kOk;
  });
}

// Each call makes a new note handle from the stored items and identity; the stored entry itself is
// not changed.
Status OpenStoredNote(DbHandle database, const UniversalId& id, NoteHandle& note) {
  return GuardedStatus("OpenStoredNote", [&]() -> Status {
    const Database* db = FindDatabase(database);
    if (db == nullptr) return kInvalidHandle;
    auto stored = db->stored.find(id);
    if (stored == db->stored.end()) return kObjectNotFound;
    note = detail::CopyNote(stored->second.items, stored->second.identity, database);
    return kOk;
  });
}

}  // namespace platform

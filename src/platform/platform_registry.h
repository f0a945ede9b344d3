#pragma once

// The platform's process-wide state: every object a handle can name, and the guard through
// which every operation runs (fault point, out-of-memory as a status).
// Internal to the platform library.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/address_book.h"
#include "platform/address_index.h"
#include "platform/fault_injection.h"
#include "platform/item_values.h"
#include "platform/velto_api.h"

namespace platform::detail {

// A movable memory block. owner is the note whose item value it holds (0: the caller's).
struct Block {
  std::unique_ptr<std::byte[]> bytes;  // exactly max(size, 1) bytes, so nothing reads past
  uint32_t size = 0;
  uint32_t locks = 0;
  NoteHandle owner = 0;
};

// A text-list item's entries, decoded once when the list is first read entry by entry or
// appended to, so that each later read or append costs one entry. While the item grows, the
// draft is ahead of the item's block; SettleItem writes it there before the block is read.
struct TextListDraft {
  std::vector<uint32_t> ends;  // where each entry ends in texts
  std::string texts;           // the entries' bytes, one after another
  bool settled = true;         // the block holds what the draft holds

  std::size_t Count() const { return ends.size(); }
  std::string_view Entry(std::size_t index) const {
    const uint32_t begin = index == 0 ? 0 : ends[index - 1];
    return std::string_view(texts).substr(begin, ends[index] - begin);
  }
};

struct Item {
  ItemId id = 0;
  std::string name;
  uint16_t flags = 0;
  MemHandle value = 0;  // the data type followed by the value, owned by the note
  // Set while the item grows entry by entry; mutable because reading the item settles it.
  mutable std::unique_ptr<TextListDraft> draft;
};

struct Note {
  DbHandle database = 0;
  NoteIdentity identity;
  std::vector<Item> items;  // in the order first written
  ItemId nextItem = 1;
  MailBoxHandle mailBox = 0;  // the mail box a message was created in, 0 for other notes
};

// A note as SaveNote stored it: what a later save of another note must not replace.
struct StoredItem {
  std::string name;
  uint16_t flags = 0;
  std::vector<std::byte> value;  // with its data type
};
struct StoredNote {
  NoteHandle savedFrom = 0;
  NoteIdentity identity;
  std::vector<StoredItem> items;
};

struct UniversalIdHash {
  std::size_t operator()(const UniversalId& id) const noexcept {
    // Every word of a universal id varies from note to note: mix them all.
    uint64_t hash = 0;
    for (const uint32_t word : id.words) hash = (hash ^ word) * 0x9E3779B97F4A7C15u;
    return static_cast<std::size_t>(hash ^ (hash >> 32));
  }
};

// Hashed, not ordered, wherever the count grows with the mail a host keeps: a lookup then costs
// the same with a hundred messages in "mail.box" and with a million.
struct Database {
  std::unordered_map<uint32_t, std::vector<std::byte>> objects;
  uint32_t nextObject = 1;
  std::unordered_map<UniversalId, StoredNote, UniversalIdHash> stored;  // by universal id
  // How many items of the database's notes, open or stored, name each object: an object that no
  // item names any more is known without walking the notes.
  std::unordered_map<uint32_t, uint32_t> fileHolders;
  // The database's notes not closed: closing or counting them costs what the database holds,
  // not what every database holds.
  std::unordered_set<NoteHandle> openNotes;
  bool mailBox = false;  // the mail box's own database, which only ResetPlatform closes
};

struct MailBox {
  std::vector<NoteHandle> messages;  // created through this handle, not yet closed
};

struct PlatformState {
  std::unordered_map<Handle, Block> blocks;
  std::map<std::uintptr_t, Handle> blockAt;  // each block by its first byte's address
  std::unordered_map<Handle, Database> databases;
  std::unordered_map<Handle, Note> notes;
  std::unordered_map<Handle, MailBox> mailBoxes;
  DbHandle mailBoxDatabase = 0;
  std::vector<NoteHandle> deposited;  // copies of deposited messages, oldest first
  // Each deposited message's place in deposited.
  std::unordered_map<NoteHandle, std::size_t> depositedAt;
  MailDelivery deliverMail;  // set: deposited messages are handed on, not kept
  std::vector<AddressBookEntry> addressBook;
  AddressIndex addressIndex;  // over addressBook, rebuilt whenever it is set
  std::vector<std::string> serverLog;
  std::map<std::string, std::string> config;  // keys upper-cased: names ignore letter case
  std::string serverZone;                     // empty: the machine's zone
  std::optional<int64_t> fixedTime;           // FixCurrentTime's instant; none: the system clock
  uint32_t errorMode = 0;
  uint64_t uniqueIds = 0;
};

PlatformState& State();

// A handle never given out before in this process.
Handle NewHandle();

// Runs an operation: counts the call, fails it when a fault is injected, and turns an
// allocation failure into a result. Operations build new state aside and commit it with steps
// that cannot throw, so a failure leaves everything as it was.
template <typename Result, typename Body>
Result RunGuarded(std::string_view operation, Result injected, Result noMemory, Body&& body) {
  if (FaultPoint(operation)) return injected;
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return noMemory;
  } catch (const std::length_error&) {
    return noMemory;
  }
}

// An operation with a status: kInjectedFault or kNoMemory on failure.
template <typename Body>
Status GuardedStatus(std::string_view operation, Body&& body) {
  return RunGuarded<Status>(operation, kInjectedFault, kNoMemory, std::forward<Body>(body));
}

// An operation whose failure is a value (null, empty, false, 0).
template <typename Result, typename Body>
Result Guarded(std::string_view operation, Result failure, Body&& body) {
  return RunGuarded<Result>(operation, failure, failure, std::forward<Body>(body));
}

// Room for one more element, made before a change is committed so that the push_back that
// commits it cannot throw. The room doubles when it runs out: reserving exactly one more each
// time would move every element on every append.
template <typename T>
void ReserveOneMore(std::vector<T>& elements) {
  if (elements.size() < elements.capacity()) return;
  elements.reserve(std::max<std::size_t>(4, 2 * elements.size()));
}

// Lookups that give null for an unknown handle.
Block* FindBlock(MemHandle handle);
Note* FindNote(NoteHandle handle);
Database* FindDatabase(DbHandle handle);

// Blocks without fault points, for the platform's own use.
MemHandle NewBlock(std::span<const std::byte> bytes, NoteHandle owner);
void ReplaceBlockBytes(Block& block, std::span<const std::byte> bytes);
// Gives the block new bytes (exactly max(size, 1) of them); cannot fail.
void MoveBlockTo(Block& block, std::unique_ptr<std::byte[]> bytes, uint32_t size);
std::span<const std::byte> BlockBytes(const Block& block);
void ReleaseBlock(MemHandle handle);
// The block holding address (0 when none) and the bytes from address to the block's end.
MemHandle BlockHolding(const void* address, std::span<const std::byte>& rest);

// Closes a note and frees its item values (no fault point).
void ReleaseNote(NoteHandle handle);

// Notes without fault points. CopyNote makes a note with copies of items, or nothing.
UniversalId NextUniversalId();
NoteHandle NewNote(DbHandle database, const NoteIdentity& identity);
NoteHandle CopyNote(const std::vector<StoredItem>& items, const NoteIdentity& identity,
                    DbHandle database);
std::vector<StoredItem> SnapshotItems(const Note& note);

// Attached files, counted in Database::fileHolders. An item value here is the whole value
// with its data type; values of other data types name no object and count for nothing.
// HoldObject counts one more item naming the object (on failure nothing changes); UnholdObject
// one fewer, and deletes the object when it is the mail box's and no item names it any more: a
// message's files go when the message and every copy of it are gone.
std::optional<uint32_t> AttachedObject(std::span<const std::byte> value);
void HoldObject(DbHandle database, std::optional<uint32_t> object);
void UnholdObject(DbHandle database, std::optional<uint32_t> object) noexcept;
// The same for the object an item value names.
void HoldFile(DbHandle database, std::span<const std::byte> value);
void UnholdFile(DbHandle database, std::span<const std::byte> value) noexcept;
void HoldFiles(DbHandle database, const std::vector<StoredItem>& items);
void UnholdFiles(DbHandle database, const std::vector<StoredItem>& items) noexcept;
// Puts a copy of a saved mail message, made of items (its snapshot), in the mail box (replacing
// an earlier copy of it), or hands the copy to the host's mail delivery and closes it again.
void DepositMessage(NoteHandle message, const std::vector<StoredItem>& items);

// Items without fault points. PutItem writes (append false: replaces the first item of that
// name in place) or appends an item; the value is checked against its data type.
const Item* FirstItem(const Note& note, std::string_view name);
TypedValue ValueOf(const Item& item);  // the item's data type and value (settled first)
// Writes a growing text list's entries into its block, if they are not there yet.
void SettleItem(const Item& item);
// Stores content as an object of the note's database and appends a kTypeFile item naming it;
// on failure neither is left.
Status AppendFileItem(NoteHandle note, uint16_t flags, std::string_view name,
                      std::string_view fileName, std::span<const std::byte> content);
Status PutItem(NoteHandle note, uint16_t flags, std::string_view name, uint16_t dataType,
               std::span<const std::byte> value, bool append);

// Name forms without fault points; none for a name with an empty component.
std::optional<std::string> CanonicalForm(std::string_view name);
std::optional<std::string> AbbreviatedForm(std::string_view name);
// The canonical form written into canonical (its room reused); false for a name with an empty
// component.
bool CanonicalFormInto(std::string_view name, std::string& canonical);
// The first component's value, within name.
std::optional<std::string_view> CommonName(std::string_view name);
// A hash of text that ignores ASCII letter case, as EqualsIgnoringCase compares.
uint64_t HashIgnoringCase(std::string_view text);

// ASCII upper case, for names compared without regard to letter case.
std::string UpperAscii(std::string_view text);
// Inline: the address book compares item names with it for every item of every match.
inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The text cut to at most size - 1 bytes without splitting a UTF-8 character.
std::string_view CutUtf8(std::string_view text, uint16_t size);

}  // namespace platform::detail

namespace platform {

// Moves the address book's generation on: the book was replaced (ResetPlatform empties it).
void AddressBookReplaced();

}  // namespace platform

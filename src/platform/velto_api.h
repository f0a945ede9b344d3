#pragma once

// The messaging platform as the module calls it: memory blocks, databases, notes and items,
// text lists, the address book, the mail box, time, character sets, names, the server log,
// configuration and the operating system's few services.
//
// Every call returns a 16-bit status, 0 for success, unless said otherwise. Handles are 32-bit
// values, checked on every call: an unknown or stale handle gives kInvalidHandle, never a crash.
// Every call counts as one platform call for fault injection (fault_injection.h); an injected
// fault makes the call fail as it would fail for real (a status, a null address, an absent item).
// Calls that cannot fail are no fault points and are not counted: the time calls without a
// status (CurrentTimestamp, CurrentTimeZone, CompareTimestamps, SetSpecialTimestamp and the
// server zone's setters), IsNativeLeadByte, the error mode, and the host's and tests' own calls
// (ServerLogLines, ClearServerLog, SetConfigValue, MailBoxMessages, SetMailDelivery, address
// book, counts, reset).
// A failed allocation inside a call is kNoMemory (or the call's failure value), never an
// exception, and leaves everything as it was.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/timestamp.h"

namespace platform {

using Status = uint16_t;
using Handle = uint32_t;
using MemHandle = Handle;
using DbHandle = Handle;
using NoteHandle = Handle;
using MailBoxHandle = Handle;
using ItemId = uint32_t;  // identifies an item within its note; 0 is none

enum StatusCode : Status {
  kOk = 0,
  kInvalidHandle = 0x0101,
  kItemNotFound = 0x0102,
  kNoMemory = 0x0103,
  kInjectedFault = 0x0104,
  kBadArgument = 0x0105,
  kObjectNotFound = 0x0106,
  kDuplicateNote = 0x0107,
  kBufferTooSmall = 0x0108,
  kBadTime = 0x0109,
  kFileError = 0x010A,
  kBadName = 0x010B,
  kWrongDataType = 0x010C,
};
// A short English description of a status, for messages of the tool.
const char* StatusText(Status status);

// ---- Data types of item values. A value read raw begins with its 2-byte data type.
enum DataType : uint16_t {
  kTypeFile = 3,            // an attached file (layout below)
  kTypeNoteRefList = 4,     // 16-bit count, then 16-byte universal ids
  kTypeNumber = 0x0300,     // one 64-bit IEEE floating-point number
  kTypeTime = 0x0400,       // one 8-byte timestamp
  kTypeTimeList = 0x0401,   // 16-bit count of timestamps, 16-bit count of pairs, timestamps, pairs
  kTypeText = 0x0500,       // the text's bytes (UTF-8), no terminator
  kTypeTextList = 0x0501,   // 16-bit count, count 16-bit lengths, then the texts' bytes
};

// Layout of a kTypeFile value after its data type (offsets from the byte after the type):
// 0 a 16-bit word (0); 2 the 32-bit id of the database object holding the file's bytes;
// 6 the 16-bit length of the file's name; 8 the 32-bit size of the file; 12 to 35 zero;
// 36 the name's bytes.
constexpr std::size_t kFileObjectIdOffset = 2;
constexpr std::size_t kFileNameLengthOffset = 6;
constexpr std::size_t kFileSizeOffset = 8;
constexpr std::size_t kFileNameOffset = 36;

// Item flags.
enum ItemFlags : uint16_t {
  kItemSummary = 0x0004,
  kItemNames = 0x0001,
};

// ---- Memory: movable blocks, zero-filled when allocated.
Status AllocateMemory(uint32_t size, MemHandle& block);
// New bytes zero-filled. The block moves: addresses locked before are no longer valid.
Status ReallocateMemory(MemHandle block, uint32_t size);
Status FreeMemory(MemHandle block);
// The block's address, or null for an unknown handle; locks nest.
std::byte* LockMemory(MemHandle block);
Status UnlockMemory(MemHandle block);
uint32_t MemorySize(MemHandle block);  // 0 for an unknown handle
// The block that holds an address returned by LockMemory; 0 when no block holds it.
MemHandle BlockOfAddress(const void* address);
// Blocks that callers hold (allocated, read, listed or looked up, and not freed), so that a
// test can see that nothing leaked. Item values, which belong to their notes, do not count.
uint32_t CallerBlockCount();

// ---- Universal ids and note identity.
struct UniversalId {
  uint32_t words[4] = {};  // little-endian words 0 to 3 of the 16 bytes
  friend bool operator==(const UniversalId&, const UniversalId&) = default;
};
// The 28-byte identity record of a note: the universal id, a sequence number, a sequence time.
struct NoteIdentity {
  UniversalId id;
  uint32_t sequence = 0;
  Timestamp sequenceTime;
};
static_assert(sizeof(NoteIdentity) == 28);

// ---- Databases and notes.
Status CreateDatabase(DbHandle& database);  // a fresh in-memory database
Status CloseDatabase(DbHandle database);    // closes its notes and frees its objects
// Objects: byte strings stored in a database, read whole or in part.
Status StoreObject(DbHandle database, std::span<const std::byte> bytes, uint32_t& objectId);
Status DeleteObject(DbHandle database, uint32_t objectId);
// Reads length bytes from offset (0xFFFFFFFF: to the end) into a new block owned by the caller
// (FreeMemory). MemorySize of the block is the number of bytes read.
Status VDBDbReadObject(DbHandle database, uint32_t objectId, uint32_t offset, uint32_t length,
                       MemHandle& block);
Status NewUniqueId(DbHandle database, NoteIdentity& identity);  // a fresh universal id
Status CreateNote(DbHandle database, NoteHandle& note);  // with a fresh universal id
Status CloseNote(NoteHandle note);
DbHandle NoteDatabase(NoteHandle note);                 // 0 for an unknown handle
uint32_t OpenNoteCount(DbHandle database);  // notes of the database not closed; for tests
Status GetNoteHeader(NoteHandle note, NoteIdentity& identity);
constexpr uint16_t kNoteIdentitySelector = 2;  // the only selector of SetNoteHeader
Status SetNoteHeader(NoteHandle note, uint16_t selector, const NoteIdentity& identity);
// Stores the note in its database (flags 1). Another stored note with the same universal id is
// never replaced: kDuplicateNote. For a mail message, saving deposits it in its mail box.
Status SaveNote(NoteHandle note, uint16_t flags);
// Opens a new note holding what SaveNote stored under that universal id; kObjectNotFound
// when nothing is stored under it.
Status OpenStoredNote(DbHandle database, const UniversalId& id, NoteHandle& note);

// ---- Items. An item has a name, flags, a data type and a value. Item names are compared
// exactly (letter case counts). A value written with a data type of the table above must be
// laid out as the table says (else kWrongDataType), so that every reader can trust it.
struct ItemInfo {
  ItemId item = 0;
  uint16_t dataType = 0;
  MemHandle value = 0;       // block holding the 2-byte data type followed by the value
  uint32_t valueLength = 0;  // bytes of the value including its 2-byte data type
};
// The first item of that name (an empty name: the first item of any name); kItemNotFound when
// there is none. The value block belongs to the note: lock and unlock it, never free it; it is
// valid until the item is written again or the note is closed.
Status FindItem(NoteHandle note, std::string_view name, ItemInfo& info);
// The next item after previous, of that name (empty: of any name).
Status FindNextItem(NoteHandle note, std::string_view name, ItemId previous, ItemInfo& info);
Status QueryItem(NoteHandle note, ItemId item, std::string& name, uint16_t& flags, ItemInfo& info);
// Copies an item of another note into note, appended as a further item of its name.
Status CopyItem(NoteHandle note, NoteHandle source, ItemId item);
// Appends a further item of that name; value is the value after its data type.
Status AppendItem(NoteHandle note, uint16_t flags, std::string_view name, uint16_t dataType,
                  std::span<const std::byte> value);
// Writes the item: the first item of that name is replaced in place, or a new item is added.
Status WriteItem(NoteHandle note, uint16_t flags, std::string_view name, uint16_t dataType,
                 std::span<const std::byte> value);
Status DeleteItem(NoteHandle note, std::string_view name);  // every item of that name

// Typed reads. A text is read into at most size - 1 bytes (a NUL would take the last one),
// cut at a character boundary; absent, of another type or failing: the empty text. A text
// list reads as its first entry, a time list as its first single timestamp.
std::string ReadTextItem(NoteHandle note, std::string_view name, uint16_t size);
std::string ReadTextEntry(NoteHandle note, std::string_view name, uint16_t index, uint16_t size);
uint16_t CountTextEntries(NoteHandle note, std::string_view name);  // a text counts as 1 entry
bool ReadTimeItem(NoteHandle note, std::string_view name, Timestamp& time);
bool ReadNumberItem(NoteHandle note, std::string_view name, double& number);
// Typed writes (WriteItem semantics; summary flag set). A text is taken up to its first NUL.
Status WriteTextItem(NoteHandle note, std::string_view name, std::string_view text);
Status WriteTimeItem(NoteHandle note, std::string_view name, const Timestamp& time);
Status WriteNumberItem(NoteHandle note, std::string_view name, double number);
// Appends an entry to a text-list item, made when absent (a text item becomes a list).
Status AppendTextEntry(NoteHandle note, std::string_view name, std::string_view text,
                       uint16_t flags);

// ---- Text lists in memory blocks: 16-bit count, count 16-bit lengths, then the texts.
// NewNameList gives the list locked, with its address and size in bytes.
Status NewNameList(MemHandle& list, std::byte*& address, uint16_t& size);
// Inserts text as entry index (index = count appends); size is updated. The block moves:
// addresses locked before are no longer valid. kBufferTooSmall past 65535 bytes.
Status AddNameListEntry(MemHandle list, uint16_t& size, uint16_t index, std::string_view text);
// Entry index of a locked list; the view points into the block.
Status ReadNameListEntry(const std::byte* address, uint16_t index, std::string_view& text);
uint16_t CountNameListEntries(const std::byte* address);

// ---- The address book. A lookup result is a block owned by the caller (FreeMemory).
// An entry matches when the name's canonical form equals the canonical form of one of the
// entry's names, or when a name without "/" equals the common name (first component) of one
// of them; letter case does not matter. Item names match regardless of letter case too. No
// match is no error: the name record then has no matches.
// The result holds, for the one name looked up, its matching entries and, for each, the
// requested item's text values.
Status LookupNames(std::string_view view, std::string_view name, std::string_view itemName,
                   MemHandle& result);
// The same for several items at once (1 to 65535): item i of a match is itemNames[i].
Status LookupNames(std::string_view view, std::string_view name,
                   std::span<const std::string_view> itemNames, MemHandle& result);
// First name record of a locked result (previous null), or the next; null when none.
const std::byte* NextLookupName(const std::byte* result, const std::byte* previous,
                                uint16_t& matches);
// First match of a name record (previous null), or the next; null when none.
const std::byte* NextLookupMatch(const std::byte* result, const std::byte* nameRecord,
                                 const std::byte* previous);
// Value `value` of requested item `item` of a match, at most size - 1 bytes; empty when none
// (also for a null match).
std::string ReadLookupText(const std::byte* match, uint16_t item, uint16_t value, uint16_t size);

// ---- Names: "CN=Anna Berg/OU=Sales/O=Acme" <-> "Anna Berg/Sales/Acme"; a name without "/"
// stays as it is. Components without a key are CN (the first), O (the last) and OU (between);
// a trailing two-letter component after at least two others is C, the one before it O. Keys
// CN=, OU=, O=, C= are recognised in any letter case; blanks around components are dropped;
// an empty component gives kBadName. The result must fit in size - 1 bytes, else
// kBufferTooSmall.
Status CanonicalizeName(std::string_view name, std::string& canonical, uint16_t size);
Status AbbreviateName(std::string_view name, std::string& abbreviated, uint16_t size);

// ---- Character sets. Mode 0: native code page to the platform's (UTF-8); mode 1: back.
// The result never exceeds size - 1 bytes (cut at a character boundary); it is the length.
// Nothing is substituted: a character that the target cannot hold, or bytes that are no
// character of the source, fail the translation, which then gives 0 and an empty target.
enum TranslateMode : uint16_t { kNativeToPlatform = 0, kPlatformToNative = 1 };
uint16_t TranslateText(uint16_t mode, std::string_view source, std::string& target, uint16_t size);
// A text translated whole for a person to read (a log line on a console), where each character
// that cannot be translated shows as "?". Never for a text that goes into a note or a message.
std::string TranslateTextForDisplay(uint16_t mode, std::string_view source);
// Lead-byte test of the native code page.
bool IsNativeLeadByte(unsigned char byte);

// ---- Time. The server's zone is an IANA name (default: the machine's local zone).
void SetServerTimeZone(std::string_view zone);
std::string ServerTimeZone();
bool IsKnownTimeZone(std::string_view zone);  // the tz database has the zone
void CurrentTimestamp(Timestamp& now);
// Fixes the clock CurrentTimestamp reads at an instant, seconds since 1970 (UTC), or gives it
// back to the system (none, and after ResetPlatform): a tool whose outputs must be the same on
// every run sets it.
void FixCurrentTime(std::optional<int64_t> unixSeconds);
void CurrentTimeZone(std::string& zone, bool& daylight);
// Fields (local to record.zone) to timestamp, and back; kBadTime for fields out of range, an
// unknown zone, a special timestamp or malformed words. The zone's rules decide the offset;
// record.daylight is not read. A local time that occurs twice when daylight saving ends is its
// first occurrence; one skipped when it begins is read with the offset before the change.
// Both fill record.weekday.
Status JoinTimestamp(PlatformTimeRecord& record);
Status SplitTimestamp(PlatformTimeRecord& record);
int CompareTimestamps(const Timestamp& a, const Timestamp& b);  // <0, 0, >0
void SetSpecialTimestamp(int which, Timestamp& time);           // 0 minimum, 1 maximum
// Format selector bytes {date, time, zone, structure}; {0, 0, 0, 1} writes a range as two
// times of day on a 12-hour clock, "10:00:00 AM - 11:30:00 AM", in the server's zone;
// {0, 0, 0, 0} one timestamp, "12/15/2026 10:00:00 AM". Text that does not fit in size - 1
// bytes gives kBufferTooSmall.
struct TimeFormat {
  uint8_t date = 0;
  uint8_t time = 0;
  uint8_t zone = 0;
  uint8_t structure = 0;
};
// range points at two timestamps; the text takes at most size - 1 bytes.
Status TimestampToText(const TimeFormat& format, const Timestamp* range, std::string& text,
                       uint16_t size);

// ---- Server log and configuration.
Status WriteServerLog(std::string_view line, uint16_t flags);
std::vector<std::string> ServerLogLines();
void ClearServerLog();
// Reads a configuration variable into value, at most size - 1 bytes; an unset variable leaves
// value as it was and gives kItemNotFound.
Status ReadConfigValue(std::string_view name, std::string& value, uint16_t size);
void SetConfigValue(std::string_view name, std::string_view value);

// ---- The mail box "mail.box". A message is a note; SaveNote deposits it.
Status OpenMailBox(std::string_view name, MailBoxHandle& box);
Status CreateMailMessage(MailBoxHandle box, NoteHandle& message);
// Headers by number. A header written again is replaced. The recipients are the text list
// "Recipients".
enum MailHeader : uint16_t {
  kSendToHeader = 0,      // the recipients list ("SendTo")
  kFromHeader = 2,        // the sender ("From")
  kSubjectHeader = 3,     // "Subject"
  kPostedDateHeader = 5,  // "PostedDate", an 8-byte timestamp
  kFormHeader = 11,       // "Form"
};
Status AddMailHeader(NoteHandle message, uint16_t header, std::span<const std::byte> value);
Status AddMailHeaderList(NoteHandle message, uint16_t header, MemHandle list, uint16_t size);
Status AddMailRecipients(NoteHandle message, MemHandle list, uint16_t size);
// Reads the file when called and attaches it as a "$FILE" item named attachmentName.
Status AttachFileToMail(NoteHandle message, std::string_view path, std::string_view attachmentName);
// Closes every message made through box; unsaved ones are lost. Deposited ones stay.
Status CloseMailBox(MailBoxHandle box);
// The messages deposited so far, oldest first: copies made by SaveNote, notes of the mail
// box's own database that stay open until ResetPlatform.
std::vector<NoteHandle> MailBoxMessages();
// How a host that runs for long delivers mail: each message deposited from then on is handed,
// as a copy, to deliver, and closed when deliver returns; the mail box keeps nothing of it
// (neither in MailBoxMessages nor as a stored note), so memory stays bounded however much mail
// passes. An empty function goes back to keeping deposited messages. A message saved twice is
// handed on twice. Not a fault point; ResetPlatform clears it.
using MailDelivery = std::function<void(NoteHandle message)>;
void SetMailDelivery(MailDelivery deliver);

// ---- The operating system.
std::string TemporaryDirectory();
// Creates a new empty file with a unique name beginning with prefix in directory
// (mkstemp, mode 0600) and gives its path.
Status CreateTemporaryFile(std::string_view directory, std::string_view prefix, std::string& path);
enum ErrorModeFlags : uint32_t { kFailCriticalErrors = 0x0001, kNoOpenFileErrorBox = 0x8000 };
uint32_t SetErrorMode(uint32_t mode);  // returns the previous mode
uint32_t ErrorMode();

// ---- The whole platform back to its state at start (tests and the tool).
void ResetPlatform();

}  // namespace platform

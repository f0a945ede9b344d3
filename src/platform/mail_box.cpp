// The mail box "mail.box". Messages are notes of the mail box's own database; SaveNote
// deposits a copy of a message, which stays (MailBoxMessages) after the mail box is closed.

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "platform/item_values.h"
#include "platform/platform_registry.h"

namespace platform {

using detail::FindNote;
using detail::GuardedStatus;
using detail::State;

namespace {

// OpenMailBox compares a requested name against this letter case aside; any other name gives
// kObjectNotFound.
constexpr std::string_view kMailBoxName = "mail.box";
constexpr std::string_view kRecipientsItem = "Recipients";
constexpr std::string_view kFileItem = "$FILE";

// Pairs a header code with the item name under which AddMailHeader and AddMailHeaderList store
// that header's value.
struct HeaderItem {
  uint16_t header;
  std::string_view item;
};
constexpr std::array kHeaderItems{
    HeaderItem{kSendToHeader, "SendTo"},   HeaderItem{kFromHeader, "From"},
    HeaderItem{kSubjectHeader, "Subject"}, HeaderItem{kPostedDateHeader, "PostedDate"},
    HeaderItem{kFormHeader, "Form"},
};

// Linear search over the table; an unknown header gives an empty view, which AddMailHeader turns
// into kBadArgument.
std::string_view HeaderItemName(uint16_t header) {
  for (const auto& entry : kHeaderItems) {
    if (entry.header == header) return entry.item;
  }
  return {};
}

// Creates the mail box's database on first use and keeps its handle in the state, so every mail
// box opened afterwards puts its messages in that one database. A zero handle means it has not
// been made yet.
DbHandle MailBoxDatabase() {
  auto& state = State();
  if (state.mailBoxDatabase == 0) {
    detail::Database database;
    database.mailBox = true;
    const DbHandle handle = detail::NewHandle();
    state.databases.emplace(handle, std::move(database));
    state.mailBoxDatabase = handle;
  }
  return state.mailBoxDatabase;
}

// The texts of a text list block, read from its first size bytes.
std::optional<Bytes> ListValue(MemHandle list, uint16_t size, Status& status) {
  // An unknown list handle is kInvalidHandle; a size larger than the block's bytes, or bytes that
  // do not decode as a text list, is kBadArgument, so nothing past the block is read.
  const detail::Block* block = detail::FindBlock(list);
  if (block == nullptr) {
    status = kInvalidHandle;
    return std::nullopt;
  }
  const auto bytes = detail::BlockBytes(*block);
  const auto texts = size <= bytes.size() ? DecodeTextList(bytes.first(size)) : std::nullopt;
  if (!texts) {
    status = kBadArgument;
    return std::nullopt;
  }
  // Re-encoding from std::string copies gives a value built only from the first size bytes, apart
  // from the caller's block.
  const std::vector<std::string> copies(texts->begin(), texts->end());
  return EncodeTextList(copies);
}

// The note is checked before the list is read, so a bad note reports kInvalidHandle even when the
// list is also bad. The list replaces any earlier item of that name, since append is false.
Status WriteList(NoteHandle message, std::string_view item, MemHandle list, uint16_t size) {
  if (FindNote(message) == nullptr) return kInvalidHandle;
  Status status = kOk;
  const auto value = ListValue(list, size, status);
  if (!value) return status;
  return detail::PutItem(message, kItemSummary, item, kTypeTextList, *value, false);
}

// Lets unique_ptr close the file on every return path of ReadWholeFile.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The file's bytes, read a block at a time (a file attached to each scheduling mail should not
// cost a stream iterator's step per byte).
std::optional<std::string> ReadWholeFile(const std::string& path) {
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  std::array<char, 4096> block;
  std::string bytes;
  while (true) {
    const std::size_t read = std::fread(block.data(), 1, block.size(), file.get());
    bytes.append(block.data(), read);
    // A short read means end of file or an error, and ferror below tells them apart. A file whose
    // length is an exact multiple of 4096 takes one more fread that returns 0. An empty file
    // yields an empty string.
    if (read < block.size()) break;
  }
  if (std::ferror(file.get())) return std::nullopt;
  return bytes;
}

}  // namespace

namespace detail {

// Requires message to be a live note, since FindNote's result is dereferenced unchecked. The copy
// has the message's identity and database. With a delivery set, the copy is handed to the host and
// released whether or not the call throws. Without one, it joins state.deposited, and depositing
// the same message again replaces its earlier copy at the same index.
void DepositMessage(NoteHandle message, const std::vector<StoredItem>& items) {
  auto& state = State();
  const Note& note = *FindNote(message);
  const NoteHandle copy = CopyNote(items, note.identity, note.database);
  if (state.deliverMail) {
    // Handed on, then gone: the host has it now.
    const MailDelivery deliver = state.deliverMail;  // the host may set another meanwhile
    try {
      deliver(copy);
    } catch (...) {
      ReleaseNote(copy);
      throw;
    }
    ReleaseNote(copy);
    return;
  }
  try {
    if (auto earlier = state.depositedAt.find(message); earlier != state.depositedAt.end()) {
      // The index stored in depositedAt stays valid, so the new copy takes the old one's place
      // after the old one is released.
      NoteHandle& place = state.deposited[earlier->second];
      ReleaseNote(place);
      place = copy;
    } else {
      // Doubling: a plain size + 1 would copy the whole list at every deposit.
      if (state.deposited.size() == state.deposited.capacity()) {
        // Capacity grows 0 to 8, 8 to 24, 24 to 56. Reserving before depositedAt is written means
        // push_back cannot then fail and leave an index with no entry.
        state.deposited.reserve(2 * state.deposited.size() + 8);
      }
      state.depositedAt.emplace(message, state.deposited.size());
      state.deposited.push_back(copy);
    }
  } catch (...) {
    // On any failure the new copy is released, so a failed deposit leaves no note behind.
    ReleaseNote(copy);
    throw;
  }
}

}  // namespace detail

// Each successful call makes a new box handle over the shared mail box database. box is written
// only on success.
Status OpenMailBox(std::string_view name, MailBoxHandle& box) {
  return GuardedStatus("OpenMailBox", [&]() -> Status {
    if (!detail::EqualsIgnoringCase(name, kMailBoxName)) return kObjectNotFound;
    MailBoxDatabase();
    const MailBoxHandle handle = detail::NewHandle();
    State().mailBoxes.emplace(handle, detail::MailBox{});
    box = handle;
    return kOk;
  });
}

// Reserving first means push_back cannot fail after NewNote has made the note. The note records
// its box, and the box lists the note so that CloseMailBox can release it.
Status CreateMailMessage(MailBoxHandle box, NoteHandle& message) {
  return GuardedStatus("CreateMailMessage", [&]() -> Status {
    auto found = State().mailBoxes.find(box);
    if (found == State().mailBoxes.end()) return kInvalidHandle;
    auto& messages = found->second.messages;
    detail::ReserveOneMore(messages);
    NoteIdentity identity;
    identity.id = detail::NextUniversalId();
    const NoteHandle note = detail::NewNote(MailBoxDatabase(), identity);
    FindNote(note)->mailBox = box;
    messages.push_back(note);
    message = note;
    return kOk;
  });
}

// PostedDate must be exactly 8 bytes and is stored as a time. Other headers are text cut at the
// first NUL, so "a\0b" is stored as "a". SendTo is stored as a one-entry text list, and the rest
// as plain text, each replacing an earlier value.
Status AddMailHeader(NoteHandle message, uint16_t header, std::span<const std::byte> value) {
  return GuardedStatus("AddMailHeader", [&]() -> Status {
    if (FindNote(message) == nullptr) return kInvalidHandle;
    const std::string_view item = HeaderItemName(header);
    if (item.empty()) return kBadArgument;
    if (header == kPostedDateHeader) {
      if (value.size() != 8) return kBadArgument;
      return detail::PutItem(message, kItemSummary, item, kTypeTime, value, false);
    }
    std::string_view text = AsText(value);
    text = text.substr(0, text.find('\0'));
    if (header == kSendToHeader) {
      const std::string entries[] = {std::string(text)};
      const auto list = EncodeTextList(entries);
      if (!list) return kBadArgument;
      return detail::PutItem(message, kItemSummary, item, kTypeTextList, *list, false);
    }
    return detail::PutItem(message, kItemSummary, item, kTypeText, AsBytes(text), false);
  });
}

Status AddMailHeaderList(NoteHandle message, uint16_t header, MemHandle list, uint16_t size) {
  return GuardedStatus("AddMailHeaderList", [&]() -> Status {
    // Only SendTo is accepted here.
    if (header != kSendToHeader) return kBadArgument;  // the only header that is a list
    return WriteList(message, HeaderItemName(header), list, size);
  });
}

// Writes the Recipients text list, replacing an earlier one.
Status AddMailRecipients(NoteHandle message, MemHandle list, uint16_t size) {
  return GuardedStatus("AddMailRecipients",
                       [&] { return WriteList(message, kRecipientsItem, list, size); });
}

// Reads the whole file into memory; a missing or unreadable file gives kFileError. Each attachment
// is appended, so several calls leave several $FILE items.
Status AttachFileToMail(NoteHandle message, std::string_view path,
                        std::string_view attachmentName) {
  return GuardedStatus("AttachFileToMail", [&]() -> Status {
    if (FindNote(message) == nullptr) return kInvalidHandle;
    const auto bytes = ReadWholeFile(std::string(path));
    if (!bytes) return kFileError;
    return detail::AppendFileItem(message, kItemSummary, kFileItem, attachmentName,
                                  AsBytes(*bytes));
  });
}

// Messages are moved out before the box is erased. Each one then loses its depositedAt entry and
// is released, so a copy already deposited stays in state.deposited but is no longer replaced by a
// later deposit.
Status CloseMailBox(MailBoxHandle box) {
  return GuardedStatus("CloseMailBox", [&]() -> Status {
    auto found = State().mailBoxes.find(box);
    if (found == State().mailBoxes.end()) return kInvalidHandle;
    // Every message made through this handle closes; deposited copies stay in the mail box.
    const std::vector<NoteHandle> messages = std::move(found->second.messages);
    State().mailBoxes.erase(found);
    for (NoteHandle message : messages) {
      State().depositedAt.erase(message);
      detail::ReleaseNote(message);
    }
    return kOk;
  });
}

// Returns a copy of the list of deposited handles.
std::vector<NoteHandle> MailBoxMessages() { return State().deposited; }

// Replaces the delivery. An empty MailDelivery tests false in DepositMessage, which then keeps
// copies again.
void SetMailDelivery(MailDelivery deliver) { State().deliverMail = std::move(deliver); }

}  // namespace platform

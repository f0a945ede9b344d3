/*
 * Turns a decomposed KVT message into a meeting notice. KvtDecomposedToNoticeWorker fills one
 * NoticeWriteState and writes the header items chosen by the message type's row. It then hands
 * every message-level field, and after them each item's fields in order, to KvtInvitationAddField,
 * which shares the state's running start, subject start and reference text between calls. A reply
 * still without a $REF then gets one from the reference text. On any failure, including an
 * out-of-memory exception, the state's Failure is moved to the caller's and tagged with this step.
 */
#include "kvt_to_notice/notice_writer.h"

#include <algorithm>
#include <new>
#include <string>

#include "host_access/note_items.h"
#include "host_access/server_log.h"
#include "kvt_format/code_table.h"
#include "kvt_format/message_types.h"
#include "kvt_to_notice/field_writer_internal.h"
#include "kvt_to_notice/notice_write_state_internal.h"
#include "platform/item_values.h"

namespace kvt {
namespace {

constexpr std::string_view kStep = "KvtDecomposedToNoticeWorker";

// "ItemType" of each KVT item type.
constexpr CodeRow<int32_t, std::string_view> kItemTypeTexts[] = {{1, "0"}, {2, "1"}};

// Sets a text item of the notice's header; a failure names the item.
bool SetHeaderText(NoticeWriteState& state, std::string_view item, std::string_view text) {
  return NoticeSetText(state.note, item, text) ||
         Fail(state.failure, "the item cannot be written", item);
}

bool WriteNoticeHeader(NoticeWriteState& state, int typeLine) {
  // Form and AppointmentType are set before the type is checked, so a refused type leaves them on
  // the note.
  if (!SetHeaderText(state, "Form", "Notice") || !SetHeaderText(state, "AppointmentType", "3")) {
    return false;
  }
  const MessageTypeRow& row = MessageTypeFor(state.messageType);
  if (!row.toNotice) {
    return Fail(state.failure,
                "a KVT message of type " + std::to_string(state.messageType) +
                    " cannot become a meeting notice",
                "KVT_TYPE", typeLine);
  }
  if (row.refOptions && !SetHeaderText(state, "$RefOptions", "1")) return false;
  // A repeat rule or a broadcast field later replaces the empty Broadcast.
  return SetHeaderText(state, "NoticeType", row.noticeType) &&
         (NoticeSetNumber(state.note, "_ViewIcon", row.viewIcon) ||
          Fail(state.failure, "the item cannot be written", "_ViewIcon")) &&
         SetHeaderText(state, "Broadcast", "");
}

bool WriteFields(NoticeWriteState& state, DecomposedMessage& message) {
  // Message fields go first, with no item, so that each item's fields see the state they leave.
  // For example, a duration needs the start that an earlier date-time or type-6 subject recorded.
  for (DecomposedField& field : message.fields) {
    if (!KvtInvitationAddField(state, field, nullptr)) {
      ServerLog("error detected in KvtInvitationAddField", kLogDetail);
      return false;
    }
  }
  // Every item writes ItemType again: the last item's type remains.
  for (const ItemRef& item : message.items) {
    // Item type 1 gives "0", type 2 gives "1", and any other gives "99".
    if (!SetHeaderText(state, "ItemType", LookupCode(kItemTypeTexts, item->itemType,
                                                     std::string_view("99")))) {
      return false;
    }
    for (DecomposedField& field : item->fields) {
      if (!KvtInvitationAddField(state, field, item.get())) return false;
    }
  }
  return true;
}

bool WriteNotice(NoticeWriteState& state, DecomposedMessage& message) {
  ServerLogf(kLogDetail, "processing message with MsgType field value of %d", message.type);
  if (!WriteNoticeHeader(state, message.typeLine) || !WriteFields(state, message)) return false;
  // A reply refers to the notice it answers, unless a field has already done so.
  if (IsReplyType(state.messageType) && HasNoReference(state.note)) {
    // Not tested: the notice stands without the reference.
    (void)AppendNoteReference(state.note, ParseIdentifierText(state.referenceText));
  }
  return true;
}

}  // namespace

bool CarriesOwnIdentity(int32_t messageType) {
  // Only these two types write their identity into the note's identity record; every other type
  // links by $REF.
  return messageType == kGeneralType || messageType == kOriginalSenderType;
}

platform::Status AppendNoteReference(platform::NoteHandle note, const IdentifierWords& identifier) {
  platform::UniversalId id;
  std::copy(identifier.begin(), identifier.end(), id.words);
  // The value holds exactly one note reference. If encoding fails, nothing is appended and
  // kBadArgument is returned.
  const auto value = platform::EncodeNoteRefs(std::span(&id, 1));
  if (!value) return platform::kBadArgument;
  return platform::AppendItem(note, platform::kItemSummary, "$REF", platform::kTypeNoteRefList,
                              *value);
}

platform::Status SetNoteIdentity(platform::NoteHandle note, const IdentifierWords& identifier) {
  platform::NoteIdentity identity;
  std::copy(identifier.begin(), identifier.end(), identity.id.words);
  return platform::SetNoteHeader(note, 2, identity);
}

bool HasNoReference(platform::NoteHandle note) {
  platform::ItemInfo info;
  // Only a definite not-found result counts as no reference. A failed look-up gives false, so
  // callers then add no $REF.
  return platform::FindItem(note, "$REF", info) == platform::kItemNotFound;
}

bool KvtDecomposedToNoticeWorker(platform::DbHandle database, DecomposedMessage& message,
                                 platform::NoteHandle note, const ConversionSettings& settings,
                                 Failure& failure) {
  // The state lives outside the try, so the catch can still record into its failure.
  NoticeWriteState state;
  bool written = false;
  try {
    state.note = note;
    state.database = database;
    // Copying the settings can allocate, which is why the setup sits inside the try along with the
    // writing.
    state.settings = settings;
    state.messageType = message.type;
    written = WriteNotice(state, message);
  } catch (const std::bad_alloc&) {
    Fail(state.failure, "out of memory");
  }
  // On success the caller's failure is left untouched.
  if (!written) {
    failure = std::move(state.failure);
    InStep(failure, kStep);
  }
  return written;
}

}  // namespace kvt

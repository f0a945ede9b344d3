#include "kvt_to_notice/notice_writer.h"

#include <algorithm>
#include <new>

#include "host_access/server_log.h"
#include "host_access/note_items.h"
#include "kvt_to_notice/field_writer.h"
#include "platform/item_values.h"

namespace kvt {
namespace {

constexpr NoticeTypeEntry kNoticeTypes[] = {
    {0, "I", 133, false, false},  {1, "U", 33, true, false},   {2, "C", 81, true, false},
    {3, "L", 133, false, false},  {4, "S", 0, false, true},    {5, "N", 10, true, false},
    {6, "J", 38, true, false},    {9, "A", 83, true, false},   {10, "R", 84, true, false},
    {11, "D", 84, true, false},   {12, "T", 39, true, false},  {13, "P", 83, true, false},
};
constexpr NoticeTypeEntry kOtherNoticeType = {-1, "*", 83, true, false};

std::string_view ItemTypeText(int32_t itemType) {
  switch (itemType) {
    case 1:
      return "0";
    case 2:
      return "1";
    default:
      return "99";
  }
}

bool WriteNoticeHeader(const NoticeWriteState& state) {
  if (!NoticeSetText(state.note, "Form", "Notice") ||
      !NoticeSetText(state.note, "AppointmentType", "3")) {
    return false;
  }
  const NoticeTypeEntry& entry = NoticeTypeFor(state.messageType);
  if (entry.refused) return false;
  if (entry.refOptions && !NoticeSetText(state.note, "$RefOptions", "1")) return false;
  // A repeat rule or a broadcast field later replaces the empty Broadcast.
  return NoticeSetText(state.note, "NoticeType", entry.letter) &&
         NoticeSetNumber(state.note, "_ViewIcon", entry.viewIcon) &&
         NoticeSetText(state.note, "Broadcast", "");
}

bool WriteFields(NoticeWriteState& state, DecomposedMessage& message) {
  for (DecomposedField& field : message.fields) {
    if (!KvtInvitationAddField(state, field, nullptr)) {
      ServerLog("error detected in KvtInvitationAddField", kLogDetail);
      return false;
    }
  }
  // Every item writes ItemType again: the last item's type remains.
  for (const ItemRef& item : message.items) {
    if (!NoticeSetText(state.note, "ItemType", ItemTypeText(item->itemType))) return false;
    for (DecomposedField& field : item->fields) {
      if (!KvtInvitationAddField(state, field, item.get())) return false;
    }
  }
  return true;
}

}  // namespace

const NoticeTypeEntry& NoticeTypeFor(int32_t messageType) {
  const auto* found = std::find_if(std::begin(kNoticeTypes), std::end(kNoticeTypes),
                                   [&](const auto& entry) { return entry.messageType == messageType; });
  return found != std::end(kNoticeTypes) ? *found : kOtherNoticeType;
}

bool IsReplyType(int32_t messageType) {
  return messageType == 9 || messageType == 10 || messageType == 12 || messageType == 13;
}

bool CarriesOwnIdentity(int32_t messageType) { return messageType == 0 || messageType == 3; }

platform::Status AppendNoteReference(platform::NoteHandle note, const IdentifierWords& identifier) {
  platform::UniversalId id;
  std::copy(identifier.begin(), identifier.end(), id.words);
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
  return platform::FindItem(note, "$REF", info) == platform::kItemNotFound;
}

bool KvtDecomposedToNoticeWorker(platform::DbHandle database, DecomposedMessage& message,
                                 platform::NoteHandle note, const ConversionSettings& settings) {
  try {
    NoticeWriteState state;
    state.note = note;
    state.database = database;
    state.settings = settings;
    state.messageType = message.type;
    ServerLogf(kLogDetail, "processing message with MsgType field value of %d", message.type);
    if (!WriteNoticeHeader(state) || !WriteFields(state, message)) return false;
    // A reply refers to the notice it answers, unless a field has already done so.
    if (IsReplyType(state.messageType) && HasNoReference(note)) {
      AppendNoteReference(note, ParseIdentifierText(state.referenceText));
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace kvt

/*
 * Turns a Velto meeting notice into a decomposed KVT message holding one item, the meeting.
 * KvtNoticeToDecomposed wraps Decompose. Decompose first decides through ConvertedMessageType
 * whether the notice converts and with which message type. It then adds the message fields
 * (creator, sender, agent routing, attachments, responses) and the item fields (topic, times,
 * repeat, unique id, stage, attendees) in a fixed order, and stops at the first failure with the
 * item and reason in failure. The chair's address-book entry, found once, decides how the sender
 * and the unique id are written, and the "APPTUNID" text goes with every person as its reference.
 */
#include "notice_to_kvt/notice_decomposer.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "host_access/identifier_text.h"
#include "host_access/item_value_reader.h"
#include "host_access/native_text.h"
#include "host_access/local_parts.h"
#include "host_access/kalvero_entries.h"
#include "host_access/note_items.h"
#include "host_access/server_log.h"
#include "kvt_format/code_table.h"
#include "kvt_format/message_types.h"
#include "notice_to_kvt/agent_routing_internal.h"
#include "notice_to_kvt/event_times_internal.h"
#include "notice_to_kvt/notice_attendees_internal.h"
#include "notice_to_kvt/repeat_from_notice_internal.h"

namespace kvt {
namespace {

// The step name that InStep adds to failure whenever the result is null.
constexpr std::string_view kStep = "KvtNoticeToDecomposed";
constexpr std::string_view kUnreadable = "the item cannot be read";
constexpr std::string_view kNotAdded = "the field cannot be added to the message";

// "KVT_MSGSTAGE" = multiplier × "SequenceNum" + offset.
struct Stage {
  uint32_t multiplier;
  uint32_t offset;
};
// Message types without a row get multiplier 1 and offset 0, so their stage equals "SequenceNum".
constexpr CodeRow<int32_t, Stage> kStages[] = {
    {1, {3, 0}}, {13, {3, 0}}, {5, {3, 1}},  {9, {3, 1}},
    {2, {3, 2}}, {12, {3, 2}}, {10, {3, 3}}, {11, {3, 4}},
};

// Only a status update with this "KalStatus" is converted, as a confirmation.
constexpr std::string_view kConvertedStatus = "5";

// Size limits for the notice reads below, each passed to the platform read as the buffer size.
constexpr uint16_t kFormSize = 20;
constexpr uint16_t kCodeSize = 5;
constexpr uint16_t kNameSize = 256;
constexpr uint16_t kReferenceSize = 100;
constexpr uint16_t kTopicSize = 1024;
// "c:\" and the attached file's name: 259 characters and the terminator.
constexpr std::string_view kAttachmentPrefix = "c:\\";
// 260 minus the three-character prefix: the translated name may take 257.
constexpr uint16_t kAttachmentNameSize = 260 - kAttachmentPrefix.size();
// Plain constants: a std::string is no constant expression for every compiler the build uses.
constexpr std::string_view kCreatorApplication = "WinKal 1.10";
constexpr uint32_t kCreatorNumber = 4;

// Records why the notice is not converted, and gives nothing.
std::nullopt_t Refused(Failure& failure, std::string_view reason, std::string_view item) {
  // Returning nullopt_t lets callers returning any std::optional write "return Refused(...)".
  Fail(failure, reason, item);
  return std::nullopt;
}

// None when the read fails; size bounds the text read.
std::optional<std::string> Text(platform::NoteHandle note, std::string_view item, uint16_t size) {
  std::string text;
  if (!NoticeGetText(note, item, text, size)) return std::nullopt;
  return text;
}

std::optional<std::string> Name(platform::NoteHandle note, std::string_view item) {
  std::string name;
  if (!NoticeGetName(note, item, name, kNameSize)) return std::nullopt;
  return name;
}

// The part before the first '/', or the whole name when there is none: "A/B/C" gives "A".
std::string CommonName(const std::string& name) {
  return name.substr(0, name.find('/'));
}

// Only tells whether the item is present; the item info is thrown away.
ItemRead FindNamed(platform::NoteHandle note, std::string_view name) {
  platform::ItemInfo info;
  return FindNoticeItem(note, name, info);
}

// Only name and reference are set; every other person field keeps its default.
PersonValue PlainPerson(std::string name, std::string_view reference) {
  PersonValue person;
  person.name = std::move(name);
  person.reference = std::string(reference);
  return person;
}

// The message type, or none when the notice is not converted.
std::optional<int32_t> ConvertedMessageType(platform::NoteHandle note, Failure& failure) {
  const auto form = Text(note, "Form", kFormSize);
  if (!form) return Refused(failure, kUnreadable, "Form");
  // Only a "Form" of exactly "Notice" converts.
  if (*form != "Notice") {
    return Refused(failure, "the note is no meeting notice: Form is \"" + *form + "\"", "Form");
  }
  const auto noticeType = Text(note, "NoticeType", kCodeSize);
  if (!noticeType) return Refused(failure, kUnreadable, "NoticeType");
  ServerLogf(kLogDetail, "processing message with NoticeType %s", noticeType->c_str());
  const int32_t type = MessageTypeOfNotice(*noticeType);
  const ItemRead repeat = FindNamed(note, "KalRepeat");
  if (repeat == ItemRead::kFailed)
    return Refused(failure, "the item cannot be looked for", "KalRepeat");
  // A present "KalRepeat" sends the notice out as ordinary mail, unless the type is general or
  // delegation.
  if (repeat == ItemRead::kRead && type != kGeneralType && type != kDelegationType) {
    ServerLog("processing repeat response as an email message (normal)", kLogProgress);
    return Refused(failure, "a reply concerning a repeating meeting goes out as ordinary mail",
                   "KalRepeat");
  }
  // Only a status update needs its "KalStatus" checked; it converts only as a confirmation.
  if (type != kStatusUpdateType) return type;
  const auto status = Text(note, "KalStatus", kFormSize);
  if (!status) return Refused(failure, kUnreadable, "KalStatus");
  if (*status != kConvertedStatus) {
    ServerLog("processing status update as an email message (normal)", kLogProgress);
    return Refused(failure, "a status update goes out as ordinary mail", "KalStatus");
  }
  return kConfirmType;
}

// False only when Find gives null, and then kalvero is left unchanged. Otherwise the chair counts
// as a Kalvero user when its agent name is non-empty.
bool ChairIsKalveroUser(const std::string& chair, KalveroEntries& entries, bool& kalvero) {
  const KalveroEntry* entry = entries.Find(chair);
  if (entry == nullptr) return false;
  kalvero = !entry->agentName.empty();
  return true;
}

bool AddSender(platform::NoteHandle note, DecomposedMessage& message, bool chairIsKalvero,
               const std::string& reference) {
  auto sender = Name(note, "Principal");
  // An empty "Principal" falls back to "From". A failed "Principal" read is not retried, and the
  // function returns false.
  if (sender && sender->empty()) sender = Name(note, "From");
  if (!sender) return false;
  // A Kalvero client knows a Kalvero chair by the common name alone.
  return AddMessageField(message, KVT_SENDER,
                         PlainPerson(chairIsKalvero ? CommonName(*sender) : *sender, reference));
}

// "KVT_ATTACHMENT" of one "$FILE" item: "c:\" and the file's name. False when the item cannot be
// read or claims a name longer than it holds.
bool AddAttachment(DecomposedMessage& message, const platform::ItemInfo& info) {
  const auto file = ReadFileValue(info);
  if (!file) return false;
  std::string nativeName;
  platform::TranslateText(platform::kPlatformToNative, file->name, nativeName, kAttachmentNameSize);
  // A non-empty name that translates to nothing is a failure; an empty name gives "c:\" alone.
  if (nativeName.empty() && !file->name.empty()) {
    LogUntranslatable(platform::kPlatformToNative, "$FILE");
    return false;
  }
  return AddMessageField(message, KVT_ATTACHMENT,
                         ValueText(std::string(kAttachmentPrefix) + nativeName));
}

bool AddAttachments(platform::NoteHandle note, DecomposedMessage& message) {
  platform::ItemInfo info;
  ItemRead search = FindNoticeItem(note, "$FILE", info);
  // Each search continues after info.item. Only items of file type become attachments, and others
  // are passed over.
  for (; search == ItemRead::kRead; search = FindNextNoticeItem(note, "$FILE", info.item, info)) {
    if (info.dataType == platform::kTypeFile && !AddAttachment(message, info)) return false;
  }
  // The loop ends on kAbsent, which means every item was seen, or on kFailed.
  return search == ItemRead::kAbsent;
}

// "Reason", read whole: its buffer is sized from the value's length, checked against what the
// value holds.
bool AddReason(platform::NoteHandle note, DecomposedMessage& message, int32_t messageType) {
  platform::ItemInfo info;
  if (const ItemRead reason = FindNoticeItem(note, "Reason", info); reason != ItemRead::kRead) {
    // A missing "Reason" adds nothing and succeeds; a failed search fails.
    return reason == ItemRead::kAbsent;
  }
  // The length must be at least 2 and fit inside the value's memory block. The read size is the
  // length minus 1, capped at 0xFFFF, so a length of 11 reads up to 10.
  if (info.valueLength < 2 || info.valueLength > platform::MemorySize(info.value)) return false;
  const auto size = static_cast<uint16_t>(std::min<uint32_t>(info.valueLength - 1, 0xFFFF));
  const auto reason = Text(note, "Reason", size);
  return reason &&
         AddMessageField(message, messageType == kDelegationType ? KVT_RESPONSE2 : KVT_RESPONSE,
                         ValueText(*reason));
}

// The chair of a forwarded notice, the delegate and the reason. Returns the item that cannot be
// read or added, as the log names it; empty when every one was added.
std::string_view AddResponses(platform::NoteHandle note, DecomposedMessage& message,
                              int32_t messageType, const std::string& reference) {
  // Only this message type carries the original sender: the chair, with server, path and agent
  // name cleared.
  if (messageType == kOriginalSenderType) {
    const auto chair = Name(note, "Chair");
    if (!chair) return "Chair";
    PersonValue original = PlainPerson(*chair, reference);
    original.calendarServer = original.calendarPath = original.agentName = std::string();
    if (!AddMessageField(message, KVT_MSGORIGINALSENDER, original)) return "Chair";
  }
  if (messageType == kDelegationType) {
    const auto delegee = Name(note, "DELEGEE");
    if (!delegee ||
        !AddMessageField(message, KVT_RESPONSE, ValueText(CommonName(*delegee)))) {
      return "DELEGEE";
    }
  }
  return AddReason(note, message, messageType) ? std::string_view() : "Reason";
}

bool AddTopic(platform::NoteHandle note, DecomposedItem& item) {
  const auto topic = Text(note, "Topic", kTopicSize);
  // An empty topic becomes "meeting".
  return topic && AddItemField(item, KVT_BODY, ValueText(topic->empty() ? "meeting" : *topic));
}

// The occurrences of a repeating meeting: a rule, and the list of dates.
bool AddRepeat(platform::NoteHandle note, DecomposedItem& item) {
  RepeatRule rule;
  // A missing rule adds nothing and still goes on to the dates.
  switch (ReadRepeatRule(note, rule)) {
    case ItemRead::kFailed:
      return false;
    case ItemRead::kRead:
      if (!AddItemField(item, KVT_REPEATALGORITHM, rule)) return false;
      break;
    case ItemRead::kAbsent:
      break;
  }
  CustomDates dates;
  // Without custom dates the result is true, and no "KVT_REPEATENTITY" is added.
  switch (ReadCustomDates(note, dates)) {
    case ItemRead::kFailed:
      return false;
    case ItemRead::kAbsent:
      return true;
    case ItemRead::kRead:
      break;
  }
  // The entity field, with value 0, is added before the custom dates.
  return AddItemField(item, KVT_REPEATENTITY, uint32_t{0}) &&
         AddItemField(item, KVT_REPEATCUSTOM, dates);
}

// The meeting's identity: the chair, and the two timestamps of "APPTUNID" (created, first
// scheduled). A chair who is not a Kalvero user gets the first-scheduled time twice.
bool AddUniqueId(DecomposedItem& item, const std::string& chair, const std::string& reference,
                 bool chairIsKalvero) {
  ServerLogf(kLogDetail, "processing message with apptunid %s", reference.c_str());
  const IdentifierWords words = ParseIdentifierText(reference);
  const platform::Timestamp created{words[0], words[1]};
  const platform::Timestamp firstScheduled{words[2], words[3]};
  EventUniqueId id;
  id.chair = chair;
  id.firstStart = LocalPartsFromTimestamp(firstScheduled);
  id.created = chairIsKalvero ? LocalPartsFromTimestamp(created) : id.firstStart;
  return AddItemField(item, KVT_EVENTUNIQUEID, id);
}

bool AddStage(platform::NoteHandle note, DecomposedItem& item, int32_t messageType) {
  int32_t sequence = 0;
  // sequence starts at 0, and the read's result is not checked.
  NoticeGetNumber(note, "SequenceNum", sequence);
  const Stage stage = LookupCode(kStages, messageType, Stage{1, 0});
  // For type 5 with "SequenceNum" 2, the stage is 3 × 2 + 1 = 7; the result is then cut to 16
  // bits.
  const uint32_t value = stage.multiplier * static_cast<uint32_t>(sequence) + stage.offset;
  return AddItemField(item, KVT_MSGSTAGE, static_cast<uint16_t>(value));
}

// Each step of the decomposition in order; the first that fails names its item and reason.
MessagePtr Decompose(platform::NoteHandle note, platform::MemHandle agentList,
                     const ConversionSettings& settings, KalveroEntries& entries,
                     Failure& failure) {
  // A step that fails: the item it concerns and what was wrong.
  auto fail = [&failure](std::string_view item, std::string_view reason) {
    Fail(failure, reason, item);
    return nullptr;
  };
  // A refusal has already filled failure, so no further fail call is needed.
  const auto messageType = ConvertedMessageType(note, failure);
  if (!messageType) return nullptr;
  MessagePtr message = NewDecomposedMessage(*messageType);
  if (!message) return fail("", "the message cannot be made");
  const auto itemType = Text(note, "ItemType", kCodeSize);
  if (!itemType) return fail("ItemType", kUnreadable);
  // "ItemType" "1" gives 2 as the item's argument; any other text gives 1.
  ItemRef item = NewDecomposedItem(*itemType == "1" ? 2 : 1);
  if (!item) return fail("", "the message's item cannot be made");

  const auto chair = Name(note, "Chair");
  if (!chair) return fail("Chair", kUnreadable);
  bool chairIsKalvero = false;
  // An unfound chair is a failure; chairIsKalvero then stays false.
  if (!ChairIsKalveroUser(*chair, entries, chairIsKalvero)) {
    return fail("Chair", "the address book cannot be searched for the chair");
  }
  const CreatorApp creator{ValueText(kCreatorApplication), kCreatorNumber};
  if (!AddMessageField(*message, KVT_MSGCREATORAPP, creator)) {
    return fail("KVT_MSGCREATORAPP", kNotAdded);
  }
  // The appointment's id travels as the reference of every person: the platform's text, as is.
  const std::string reference = platform::ReadTextItem(note, "APPTUNID", kReferenceSize);
  if (!AddSender(note, *message, chairIsKalvero, reference)) {
    return fail("Principal", "the sender cannot be read or added");
  }
  if (!AddAgentRouting(note, agentList, *message, reference, entries)) {
    return fail("Recipients", "the agents and the recipients they serve cannot be read or added");
  }
  if (!AddAttachments(note, *message)) {
    return fail("$FILE", "an attached file's name cannot be read or added");
  }
  if (const std::string_view unread = AddResponses(note, *message, *messageType, reference);
      !unread.empty()) {
    return fail(unread, "the chair, the delegate or the reason cannot be read or added");
  }
  if (!AddTopic(note, *item)) return fail("Topic", "the topic cannot be read or added");
  // AddEventTimes fills failure itself, so only nullptr is returned here.
  if (!AddEventTimes(note, *item, *messageType, failure)) return nullptr;
  if (!AddRepeat(note, *item)) {
    return fail("RepeatDates", "the repeat rule or the repeat dates cannot be read");
  }
  // Anything but a new meeting refers to the appointment it answers or changes.
  if (*messageType != kGeneralType && *messageType != kOriginalSenderType &&
      FindNamed(note, "$REF") != ItemRead::kRead) {
    return fail("$REF", "the notice does not refer to the appointment it answers or changes");
  }
  if (!AddUniqueId(*item, *chair, reference, chairIsKalvero)) {
    return fail("APPTUNID", kNotAdded);
  }
  if (!AddStage(note, *item, *messageType)) return fail("SequenceNum", kNotAdded);
  // Attendee lookups share entries with the chair and agent lookups made earlier.
  if (!AddNoticeAttendees(
          note, *item,
          AttendeeContext{*chair, reference, chairIsKalvero, *messageType, settings},
          entries)) {
    return fail("RequiredAttendees", "an attendee cannot be read, looked up or added");
  }
  if (!AddItemToMessage(*message, item)) return fail("", "the item cannot be added to the message");
  // The item is released only after it has been added to the message.
  ReleaseItem(item);
  return message;
}

}  // namespace

MessagePtr KvtNoticeToDecomposed(platform::NoteHandle note, platform::MemHandle agentList,
                                 const ConversionSettings& settings, KalveroEntries& entries,
                                 Failure& failure) {
  MessagePtr message;
  // Only std::bad_alloc is caught; the message then stays null, and other exceptions propagate.
  try {
    message = Decompose(note, agentList, settings, entries, failure);
  } catch (const std::bad_alloc&) {
    Fail(failure, "out of memory");
  }
  // Every null result, refusals included, gets the step name added to failure.
  if (!message) InStep(failure, kStep);
  return message;
}

MessagePtr KvtNoticeToDecomposed(platform::NoteHandle note, platform::MemHandle agentList,
                                 const ConversionSettings& settings, Failure& failure) {
  // Fresh entries, used only for this call.
  KalveroEntries entries;
  return KvtNoticeToDecomposed(note, agentList, settings, entries, failure);
}

}  // namespace kvt

#include "module/notice_to_kvt_driver.h"

#include <new>
#include <optional>
#include <string>

#include "host_access/name_lists.h"
#include "host_access/note_items.h"
#include "host_access/scoped_handles.h"
#include "kvt_format/failure.h"
#include "kvt_format/kvt_writer.h"
#include "module/module_state.h"
#include "module/recipient_screening.h"
#include "module/schedule_mail.h"
#include "notice_to_kvt/notice_decomposer.h"

namespace kvt {
namespace {

constexpr uint32_t kNotConverted = 2;
constexpr std::string_view kAttachmentName = "c:kalbook.kvt";
constexpr uint16_t kSenderSize = 256;
constexpr uint16_t kTopicSize = 1024;

using MailBox = ScopedHandle<platform::MailBoxHandle, platform::CloseMailBox>;

// A step that cannot get its memory has failed, like any other failing step.
template <typename Step>
auto Guarded(Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return {};
  }
}

// The recipient list for the host and a new agent list for this call; the agent list of the
// previous call is freed when this one replaces it.
bool MakeLists(uint32_t* recipientList, NameList& recipients, NameList& agents) {
  if (recipientList == nullptr || !NewEmptyNameList(recipients)) return false;
  *recipientList = recipients.handle;
  if (!NewEmptyNameList(agents)) return false;
  if (State().kalveroAgentList != 0) FreeBlock(State().kalveroAgentList);
  State().kalveroAgentList = agents.handle;
  return true;
}

// The composed KVT text of the notice; none when it cannot be decomposed or composed.
std::optional<std::string> ComposeNotice(platform::NoteHandle notice, platform::MemHandle agents,
                                         KalveroEntries& entries, Failure& failure) {
  ServerLog("processing meeting notice for kalvero recipients", kLogDetail);
  MessagePtr message = KvtNoticeToDecomposed(notice, agents, State().settings, entries, failure);
  if (!message) {
    ServerLog("error detected in KvtNoticeToDecomposed", kLogDetail);
    return std::nullopt;
  }
  auto text = Guarded([&] { return KvtComposeKvt(*message); });
  if (!text) failure = {"KvtComposeKvt", "", 0, "the message cannot be composed as KVT text"};
  return text;
}

struct SenderAndTopic {
  std::string sender;
  std::string topic;
};

// The sender is the notice's principal, or its author when it names none.
std::optional<SenderAndTopic> ReadSenderAndTopic(platform::NoteHandle notice) {
  SenderAndTopic read;
  if (!NoticeGetName(notice, "Principal", read.sender, kSenderSize) ||
      (read.sender.empty() && !NoticeGetName(notice, "From", read.sender, kSenderSize)) ||
      !NoticeGetText(notice, "Topic", read.topic, kTopicSize)) {
    return std::nullopt;
  }
  return read;
}

// Opens the mail box, makes the lists and screens the recipients; false, with the failure,
// when one of them fails.
bool Prepare(platform::NoteHandle notice, uint32_t* recipientList, MailBox& box,
             NameList& recipients, NameList& agents, KalveroEntries& entries,
             Screening& screening, Failure& failure) {
  if (const platform::Status status = platform::OpenMailBox("mail.box", box.out());
      status != platform::kOk) {
    failure = {"mail box", "mail.box", 0,
               std::string("the mail box cannot be opened: ") + platform::StatusText(status)};
    return false;
  }
  if (!Guarded([&] { return MakeLists(recipientList, recipients, agents); })) {
    failure = {"recipient screening", "", 0, "the recipient and agent lists cannot be made"};
    return false;
  }
  if (!Guarded([&] { return ScreenRecipients(notice, recipients, agents, entries, screening); })) {
    failure = {"recipient screening", "Recipients", 0,
               "a recipient cannot be read or looked up in the address book"};
    return false;
  }
  if (!screening.kalveroRecipientFound) {
    failure = {"recipient screening", "Recipients", 0,
               "no recipient of the notice is a Kalvero user in the address book"};
  }
  return true;
}

uint32_t Convert(platform::NoteHandle notice, uint32_t* recipientList, Failure& failure) {
  MailBox box;
  NameList recipients;
  NameList agents;
  Screening screening;
  // What the address book says of each person the notice names, looked up once for the call.
  KalveroEntries entries;
  bool error =
      !Prepare(notice, recipientList, box, recipients, agents, entries, screening, failure);
  std::optional<std::string> kvtText;
  if (!error && screening.kalveroRecipientFound) {
    kvtText = ComposeNotice(notice, agents.handle, entries, failure);
  }
  if (!kvtText) {
    ServerLog("error detected in KvtComposeKvt", kLogDetail);
    error = true;
  }
  std::optional<SenderAndTopic> header;
  if (!error) {
    header = Guarded([&] { return ReadSenderAndTopic(notice); });
    if (!header) {
      failure = {"scheduling mail", "Principal", 0,
                 "the sender or the topic of the mail cannot be read"};
    }
  }
  if (!header) {
    ServerLog("identifying meeting notice to be sent as an email message", kLogProgress);
    return kNotConverted;
  }
  const ScheduleMail mail{header->sender, agents, header->topic, *kvtText, kAttachmentName};
  // A mail that cannot be deposited is not reported further: nothing of it was stored.
  if (!Guarded([&] { return SendScheduleMail(box.get(), mail, notice); })) {
    failure = {"scheduling mail", "mail.box", 0,
               "the scheduling mail cannot be built or deposited"};
    return kNotConverted;
  }
  ServerLog("completed converting meeting notice for kalvero recipients", kLogProgress);
  return screening.outcome;
}

}  // namespace

uint32_t MeetingNoticeToKvt(platform::NoteHandle notice, uint32_t* recipientList,
                            int32_t logLevel) {
  SetLogLevel(logLevel);
  State().lastFailure = Failure{};
  Failure failure;
  uint32_t result = kNotConverted;
  try {
    if (!State().setupDone) ModuleSetup();
    result = Convert(notice, recipientList, failure);
  } catch (const std::bad_alloc&) {
    Fail(failure, "out of memory");
  }
  if (result == kNotConverted) RecordFailure(std::move(failure));
  return result;
}

}  // namespace kvt

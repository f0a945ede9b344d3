#include "module/notice_to_kvt_driver.h"

#include <new>
#include <optional>
#include <string>

#include "module/module_state.h"
#include "host_access/name_lists.h"
#include "host_access/note_items.h"
#include "module/recipient_screening.h"
#include "module/schedule_mail.h"
#include "host_access/scoped_handles.h"
#include "kvt_format/kvt_writer.h"
#include "notice_to_kvt/notice_decomposer.h"

namespace kvt {
namespace {

constexpr uint32_t kNotConverted = 2;
constexpr std::string_view kAttachmentName = "c:kalbook.kvt";
constexpr uint16_t kSenderSize = 256;
constexpr uint16_t kTopicSize = 1024;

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
std::optional<std::string> ComposeNotice(platform::NoteHandle notice, platform::MemHandle agents) {
  ServerLog("processing meeting notice for kalvero recipients", kLogDetail);
  MessagePtr message = KvtNoticeToDecomposed(notice, agents, State().settings);
  if (!message) {
    ServerLog("error detected in KvtNoticeToDecomposed", kLogDetail);
    return std::nullopt;
  }
  return Guarded([&] { return KvtComposeKvt(*message); });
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

uint32_t Convert(platform::NoteHandle notice, uint32_t* recipientList) {
  ScopedHandle<platform::MailBoxHandle, platform::CloseMailBox> box;
  NameList recipients;
  NameList agents;
  Screening screening;
  bool error = platform::OpenMailBox("mail.box", box.out()) != platform::kOk ||
               !Guarded([&] { return MakeLists(recipientList, recipients, agents); }) ||
               !Guarded([&] { return ScreenRecipients(notice, recipients, agents, screening); });
  std::optional<std::string> kvtText;
  if (!error && screening.kalveroRecipientFound) kvtText = ComposeNotice(notice, agents.handle);
  if (!kvtText) {
    ServerLog("error detected in KvtComposeKvt", kLogDetail);
    error = true;
  }
  std::optional<SenderAndTopic> header;
  if (!error) header = Guarded([&] { return ReadSenderAndTopic(notice); });
  if (!header) {
    ServerLog("identifying meeting notice to be sent as an email message", kLogProgress);
    return kNotConverted;
  }
  const ScheduleMail mail{header->sender, agents, header->topic, *kvtText, kAttachmentName};
  // A mail that cannot be deposited is not reported further: nothing of it was stored.
  if (!Guarded([&] { return SendScheduleMail(box.get(), mail, notice); })) return kNotConverted;
  ServerLog("completed converting meeting notice for kalvero recipients", kLogProgress);
  return screening.outcome;
}

}  // namespace

uint32_t MeetingNoticeToKvt(platform::NoteHandle notice, uint32_t* recipientList,
                            int32_t logLevel) {
  SetLogLevel(logLevel);
  try {
    if (!State().setupDone) ModuleSetup();
    return Convert(notice, recipientList);
  } catch (const std::bad_alloc&) {
    return kNotConverted;
  }
}

}  // namespace kvt

#include "module/schedule_mail.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <span>
#include <string>

#include "host_access/item_value_reader.h"
#include "host_access/native_text.h"
#include "host_access/note_items.h"
#include "host_access/scoped_handles.h"
#include "host_access/server_log.h"
#include "platform/velto_api.h"

namespace kvt {
namespace {

// The item of the mail message that a translated header becomes, named in log lines.
constexpr std::string_view HeaderItemName(uint16_t header) {
  return header == platform::kSubjectHeader ? "Subject"
         : header == platform::kFromHeader  ? "From"
                                            : "header";
}

constexpr std::string_view kMemoForm = "Memo";
constexpr std::string_view kTemporaryPrefix = "KVT";
constexpr uint16_t kNoticeTypeSize = 5;

bool Succeeded(platform::Status status) {
  return status == platform::kOk;
}

std::span<const std::byte> Bytes(std::string_view text) {
  return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

// No error dialog may hold up the server while the file is handled; the setting is restored.
class QuietErrorMode {
 public:
  QuietErrorMode()
      : previous_(platform::SetErrorMode(platform::kFailCriticalErrors |
                                         platform::kNoOpenFileErrorBox)) {}
  ~QuietErrorMode() { platform::SetErrorMode(previous_); }
  QuietErrorMode(const QuietErrorMode&) = delete;
  QuietErrorMode& operator=(const QuietErrorMode&) = delete;

 private:
  uint32_t previous_;
};

// A temporary file that is removed whatever happens.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool Create() {
    return Succeeded(
        platform::CreateTemporaryFile(platform::TemporaryDirectory(), kTemporaryPrefix, path_));
  }
  bool Write(std::string_view text) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    // A short write would attach a cut text.
    return static_cast<bool>(out);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool AttachText(platform::NoteHandle message, std::string_view text,
                std::string_view attachmentName) {
  TemporaryFile file;
  return file.Create() && file.Write(text) &&
         Succeeded(platform::AttachFileToMail(message, file.path(), attachmentName));
}

// Every item exactly named "$FILE" (case-sensitive), copied into the message. A file that
// cannot be passed on fails the mail: the Kalvero users would miss it. Only the items found
// under that name are looked at, and each one's name is checked as it is written.
bool CopyAttachedFiles(platform::NoteHandle message, platform::NoteHandle notice) {
  constexpr std::string_view kFileItem = "$FILE";
  platform::ItemInfo info;
  ItemRead search = FindNoticeItem(notice, kFileItem, info);
  for (; search == ItemRead::kRead;
       search = FindNextNoticeItem(notice, kFileItem, info.item, info)) {
    std::string name;
    uint16_t flags = 0;
    platform::ItemInfo queried;
    if (!Succeeded(platform::QueryItem(notice, info.item, name, flags, queried))) return false;
    if (name == kFileItem && !Succeeded(platform::CopyItem(message, notice, info.item))) {
      return false;
    }
  }
  return search == ItemRead::kAbsent;
}

}  // namespace

bool AddSenderHeader(platform::NoteHandle message, std::string_view sender) {
  const auto translated = ToPlatformText(sender, "From");
  if (!translated) return false;
  // The canonical name is the translated one with a key of at most three bytes ("OU=") before
  // each of its components, and its terminator.
  constexpr std::size_t kLongestKey = 3;
  const std::size_t components = std::count(translated->begin(), translated->end(), '/') + 1;
  const auto size = static_cast<uint16_t>(
      std::min<std::size_t>(translated->size() + kLongestKey * components + 1, 0xFFFF));
  std::string canonical;
  if (!Succeeded(platform::CanonicalizeName(*translated, canonical, size))) {
    ServerLog("error detected in AddSenderHeader: the sender has no canonical form", kLogDetail);
    return false;
  }
  return Succeeded(platform::AddMailHeader(message, platform::kFromHeader, Bytes(canonical)));
}

bool AddTranslatedHeader(platform::NoteHandle message, uint16_t header, std::string_view text) {
  const auto translated = ToPlatformText(text, HeaderItemName(header));
  return translated && Succeeded(platform::AddMailHeader(message, header, Bytes(*translated)));
}

bool AttachKvtText(platform::NoteHandle message, std::string_view text,
                   std::string_view attachmentName, platform::NoteHandle notice) {
  QuietErrorMode quiet;
  if (!text.empty() && !AttachText(message, text, attachmentName)) return false;
  std::string noticeType;
  if (!NoticeGetText(notice, "NoticeType", noticeType, kNoticeTypeSize)) return false;
  // Invitations carry the notice's own attachments to the Kalvero users.
  return (noticeType != "I" && noticeType != "L") || CopyAttachedFiles(message, notice);
}

bool SendScheduleMail(platform::MailBoxHandle box, const ScheduleMail& mail,
                      platform::NoteHandle notice) {
  // Closing a message unsaved discards it; a stored one stays in the mail box.
  ScopedHandle<platform::NoteHandle, platform::CloseNote> message;
  if (!Succeeded(platform::CreateMailMessage(box, message.out()))) return false;
  platform::Timestamp now;
  platform::CurrentTimestamp(now);
  return Succeeded(platform::AddMailHeader(message.get(), platform::kPostedDateHeader,
                                           std::as_bytes(std::span(&now, 1)))) &&
         Succeeded(
             platform::AddMailHeader(message.get(), platform::kFormHeader, Bytes(kMemoForm))) &&
         AddSenderHeader(message.get(), mail.sender) &&
         Succeeded(
             platform::AddMailRecipients(message.get(), mail.agents.handle, mail.agents.size)) &&
         Succeeded(platform::AddMailHeaderList(message.get(), platform::kSendToHeader,
                                               mail.agents.handle, mail.agents.size)) &&
         AddTranslatedHeader(message.get(), platform::kSubjectHeader, mail.topic) &&
         AttachKvtText(message.get(), mail.kvtText, mail.attachmentName, notice) &&
         Succeeded(platform::SaveNote(message.get(), 1));
}

}  // namespace kvt

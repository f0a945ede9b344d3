#pragma once

// KVT texts as a Kalvero client writes them, and incoming mail as the host hands it to
// Kal21KvtToMeetingNotice.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/velto_api.h"

namespace kvt::testing {

// Builds a KVT text: CR LF lines, values longer than a line on continuation lines, the message
// fields before "KVT_TYPE" and the items after it.
class KvtText {
 public:
  explicit KvtText(int32_t messageType) : type_(messageType) {}
  // A field of the message, or of the item begun last.
  KvtText& Field(int32_t keyword, std::string_view value);
  KvtText& Item(int32_t itemType);
  std::string str() const;

 private:
  struct ItemLines {
    int32_t itemType;
    std::string lines;
  };
  int32_t type_;
  std::string messageLines_;
  std::vector<ItemLines> items_;
};

// A person value as KVT text.
std::string PersonText(std::string_view name, uint32_t kind = 0, uint32_t flags = 0,
                       uint32_t entryType = 0, std::string_view reference = {});
// A KVT date-time: day, month, year, "99", hour, minute.
std::string KvtDateTime(int year, int month, int day, int hour, int minute);
// A unique id: chair, creation time with seconds, first-scheduled start.
std::string UniqueIdText(std::string_view chair, int year, int month, int day, int hour,
                         int minute, int second, std::string_view firstStart);

// An invitation (type 0) from Karl Lind to a review on 2026-12-15 10:00 for 90 minutes, with
// the attendees given and, when not empty, the further item fields.
KvtText Invitation(const std::vector<std::string>& attendees,
                   const std::vector<std::pair<int32_t, std::string>>& moreFields = {});

// The mail a host hands over: a database holding the KVT text as an object, and a mail note
// whose "$FILE" item refers to it.
struct IncomingMail {
  platform::DbHandle database = 0;
  platform::NoteHandle note = 0;
  platform::MemHandle attachmentValue = 0;  // the value block of the "$FILE" item
};
IncomingMail MakeIncomingMail(std::string_view kvtText);

}  // namespace kvt::testing

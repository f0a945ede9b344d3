/*
 * Builds the KVT texts and incoming mails the conversion tests hand to the module. KvtText gathers
 * message-field lines until Item() is first called and then adds each field to the item begun
 * last; str() joins the stamp lines, the message fields, the KVT_TYPE line, each item framed by
 * its 20::, 22:: and 21:: lines, and a closing 1:: line. MakeIncomingMail stores the text as an
 * object in a new database and adds a $FILE item to a new note that refers to it.
 */
#include "module/kvt_to_notice_host.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "kvt_format/keyword_table.h"
#include "platform/item_values.h"

namespace kvt::testing {
namespace {

// The longest value on one line of a length-prefixed field; a 100-character value becomes lines of
// 74 and 26 characters.
constexpr std::size_t kMaxLineValue = 74;

std::string Lines(int32_t keyword, std::string_view value) {
  // A field without the length-prefixed flag goes on one keyword::value line, however long.
  if (!HasFlag(keyword, kLengthPrefixed)) {
    return std::to_string(keyword) + "::" + std::string(value) + "\r\n";
  }
  std::string lines;
  // The first chunk carries the field's keyword and later chunks KVT_CONTINUATION; an empty value
  // writes no line at all.
  for (int32_t lineKeyword = keyword; !value.empty(); lineKeyword = KVT_CONTINUATION) {
    const std::string_view chunk = value.substr(0, kMaxLineValue);
    lines += std::to_string(lineKeyword) + ":" + std::to_string(chunk.size()) + ":" +
             std::string(chunk) + "\r\n";
    value.remove_prefix(chunk.size());
  }
  return lines;
}

}  // namespace

KvtText& KvtText::Field(int32_t keyword, std::string_view value) {
  (items_.empty() ? messageLines_ : items_.back().lines) += Lines(keyword, value);
  return *this;
}

KvtText& KvtText::Item(int32_t itemType) {
  items_.push_back({itemType, {}});
  return *this;
}

std::string KvtText::str() const {
  std::string text = "0::0|1|400158896\r\n50::1252\r\n" + messageLines_;
  text += "2::" + std::to_string(type_) + "\r\n";
  for (const ItemLines& item : items_) {
    text += "20::\r\n22::" + std::to_string(item.itemType) + "\r\n" + item.lines + "21::\r\n";
  }
  return text + "1::\r\n";
}

std::string PersonText(std::string_view name, uint32_t kind, uint32_t flags, uint32_t entryType,
                       std::string_view reference) {
  return std::string(name) + "|" + std::to_string(kind) + "|" + std::to_string(flags) + "|" +
         std::to_string(entryType) + "||||" + std::string(reference) + "||";
}

std::string KvtDateTime(int year, int month, int day, int hour, int minute) {
  char text[32];
  // 17 December 2026 at 10:30 gives 17122026991030.
  std::snprintf(text, sizeof text, "%02d%02d%04d99%02d%02d", day, month, year, hour, minute);
  return text;
}

std::string UniqueIdText(std::string_view chair, int year, int month, int day, int hour,
                         int minute, int second, std::string_view firstStart) {
  char created[40];
  // The creation time adds seconds and four zeros after a bar following the date part.
  std::snprintf(created, sizeof created, "%02d%02d%04d99|%02d%02d%02d0000", day, month, year,
                hour, minute, second);
  return std::string(chair) + "|" + created + "|" + std::string(firstStart);
}

KvtText Invitation(const std::vector<std::string>& attendees,
                   const std::vector<std::pair<int32_t, std::string>>& moreFields) {
  KvtText text(0);
  text.Field(KVT_SENDER, PersonText("Karl Lind"));
  text.Item(1)
      .Field(KVT_BODY, "Quarterly review")
      .Field(KVT_EVENTDATETIME, KvtDateTime(2026, 12, 15, 10, 0))
      .Field(KVT_EVENTDURATION, "90")
      .Field(KVT_EVENTUNIQUEID,
             UniqueIdText("Karl Lind", 2026, 12, 1, 9, 30, 15, KvtDateTime(2026, 12, 15, 10, 0)));
  for (const auto& [keyword, value] : moreFields) text.Field(keyword, value);
  // Attendees follow the extra fields, and KVT_MSGSTAGE is always the last item field.
  for (const std::string& name : attendees) text.Field(KVT_EVENTATTENDEE, PersonText(name, 0, 0, 2));
  text.Field(KVT_MSGSTAGE, "0");
  return text;
}

IncomingMail MakeIncomingMail(std::string_view kvtText) {
  IncomingMail mail;
  uint32_t objectId = 0;
  // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function that
  // returns a value.
  EXPECT_EQ(platform::CreateDatabase(mail.database), platform::kOk);
  EXPECT_EQ(platform::StoreObject(mail.database, platform::AsBytes(kvtText), objectId),
            platform::kOk);
  EXPECT_EQ(platform::CreateNote(mail.database, mail.note), platform::kOk);
  const auto file = platform::EncodeFile(
      {objectId, static_cast<uint32_t>(kvtText.size()), "kalbook.kvt"});
  EXPECT_TRUE(file.has_value());
  EXPECT_EQ(platform::AppendItem(mail.note, 0, "$FILE", platform::kTypeFile, *file),
            platform::kOk);
  platform::ItemInfo info;
  EXPECT_EQ(platform::FindItem(mail.note, "$FILE", info), platform::kOk);
  // The conversion is given the value block of $FILE itself, not the note's item.
  mail.attachmentValue = info.value;
  return mail;
}

}  // namespace kvt::testing

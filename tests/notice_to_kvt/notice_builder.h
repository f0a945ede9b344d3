#pragma once

// Meeting notices for the tests of the notice-to-KVT direction: a builder of notice items, the
// address book the tests share, and readers of the decomposed message and the mail box.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host_access/conversion_settings.h"
#include "host_access/server_log.h"
#include "host_access/name_lists.h"
#include "host_access/note_items.h"
#include "module/recipient_screening.h"
#include "kvt_format/decomposed_message.h"
#include "platform/address_book.h"
#include "platform/item_values.h"
#include "platform/velto_api.h"

namespace kvt::testing {

inline DateTimeParts At(int year, int month, int day, int hour, int minute, int second = 0) {
  return DateTimeParts{static_cast<uint16_t>(year),
                       static_cast<uint8_t>(month),
                       static_cast<uint8_t>(day),
                       static_cast<uint8_t>(hour),
                       static_cast<uint8_t>(minute),
                       static_cast<uint8_t>(second),
                       0};
}

// A server-local date and time as a platform timestamp.
inline platform::Timestamp Local(int year, int month, int day, int hour, int minute) {
  platform::Timestamp time;
  EXPECT_TRUE(TimestampFromLocalParts(At(year, month, day, hour, minute), time));
  return time;
}

// Names as the notice holds them (canonical) and as the KVT side sees them (abbreviated).
inline const std::string kChair = "CN=Lena Hofmann/OU=Sales/O=Acme";
inline const std::string kAnna = "CN=Anna Berg/OU=Sales/O=Acme";
inline const std::string kJonas = "CN=Jonas Falk/OU=Sales/O=Acme";
inline const std::string kMira = "CN=Mira Okafor/OU=Research/O=Acme";
inline const std::string kTomas = "CN=Tomas Reyes/OU=Sales/O=Acme";
inline const std::string kProjector = "CN=Projector 1/OU=Facilities/O=Acme";
inline const std::string kRoom = "CN=Room Fjord/OU=Facilities/O=Acme";
inline const std::string kKalChair = "CN=Karl Kalvero/OU=Sales/O=Acme";
inline const std::string kAgent = "CN=kal-agent/OU=Calendar/O=Acme";
inline const std::string kResearchAgent = "CN=kal-research/OU=Calendar/O=Acme";
// Creation 2026-12-01 08:30:15 UTC, first scheduled 2026-12-15 09:00 UTC (10:00 in Berlin).
inline const std::string kApptUnid = "00258EC0002EB6FC00258ECE00317040";

inline platform::AddressBookEntry KalveroUser(std::string name, std::string agent,
                                              std::string server, std::string path,
                                              std::string entryType = "2") {
  return {{std::move(name)},
          {{"KalveroAgentName", std::move(agent)},
           {"KalveroCalendarServer", std::move(server)},
           {"KalveroCalendarPath", std::move(path)},
           {"KalveroEntryType", std::move(entryType)}}};
}

// Anna, Jonas, the room and Karl are served by kal-agent, Mira by kal-research; Lena and Tomas
// use Velto only; the projector has a calendar but no agent.
inline void UseAddressBook() {
  platform::SetAddressBook({
      KalveroUser("Anna Berg/Sales/Acme", "kal-agent/Calendar/Acme", "calsrv1", "/users/aberg"),
      KalveroUser("Jonas Falk/Sales/Acme", "kal-agent/Calendar/Acme", "calsrv1", "/users/jfalk",
                  "3"),
      KalveroUser("Mira Okafor/Research/Acme", "kal-research/Calendar/Acme", "calsrv2",
                  "/users/mokafor", "4"),
      KalveroUser("Room Fjord/Facilities/Acme", "kal-agent/Calendar/Acme", "calsrv1",
                  "/rooms/fjord", "4"),
      KalveroUser("Karl Kalvero/Sales/Acme", "kal-agent/Calendar/Acme", "calsrv1",
                  "/users/kkalvero"),
      {{"Projector 1/Facilities/Acme"},
       {{"KalveroCalendarServer", "calsrv1"}, {"KalveroCalendarPath", "/resources/projector1"}}},
      {{"Lena Hofmann/Sales/Acme"}, {}},
      {{"Tomas Reyes/Sales/Acme"}, {}},
  });
}

class NoticeBuilder {
 public:
  NoticeBuilder() {
    EXPECT_EQ(platform::CreateDatabase(database_), platform::kOk);
    EXPECT_EQ(platform::CreateNote(database_, note_), platform::kOk);
  }

  platform::NoteHandle note() const { return note_; }
  platform::DbHandle database() const { return database_; }

  NoticeBuilder& Text(std::string_view name, std::string_view value) {
    EXPECT_EQ(platform::WriteTextItem(note_, name, value), platform::kOk);
    return *this;
  }
  NoticeBuilder& List(std::string_view name, const std::vector<std::string>& values) {
    const auto bytes = platform::EncodeTextList(values);
    return Raw(name, platform::kTypeTextList, *bytes);
  }
  NoticeBuilder& Time(std::string_view name, const platform::Timestamp& time) {
    EXPECT_EQ(platform::WriteTimeItem(note_, name, time), platform::kOk);
    return *this;
  }
  NoticeBuilder& Number(std::string_view name, double value) {
    EXPECT_EQ(platform::WriteNumberItem(note_, name, value), platform::kOk);
    return *this;
  }
  NoticeBuilder& Times(std::string_view name, std::vector<platform::Timestamp> times,
                       std::vector<std::array<platform::Timestamp, 2>> ranges = {}) {
    const auto bytes = platform::EncodeTimeList({std::move(times), std::move(ranges)});
    return Raw(name, platform::kTypeTimeList, *bytes);
  }
  // An attached file, its bytes stored as an object of the notice's database.
  NoticeBuilder& File(std::string_view fileName, std::string_view contents) {
    uint32_t object = 0;
    EXPECT_EQ(platform::StoreObject(database_, platform::AsBytes(contents), object), platform::kOk);
    const auto bytes = platform::EncodeFile(
        {object, static_cast<uint32_t>(contents.size()), std::string(fileName)});
    EXPECT_EQ(platform::AppendItem(note_, 0, "$FILE", platform::kTypeFile, *bytes), platform::kOk);
    return *this;
  }
  // Replaces the item by a value of any data type, well formed or not.
  NoticeBuilder& Raw(std::string_view name, uint16_t dataType, std::span<const std::byte> value) {
    platform::DeleteItem(note_, name);
    EXPECT_EQ(platform::AppendItem(note_, 0, name, dataType, value), platform::kOk);
    return *this;
  }
  // Overwrites a 16-bit word of the item's stored value (offset after the data type), as a
  // damaged note would hold it: the platform writes only well-formed values.
  NoticeBuilder& Damage(std::string_view name, std::size_t offset, uint16_t word) {
    platform::ItemInfo info;
    EXPECT_EQ(platform::FindItem(note_, name, info), platform::kOk);
    std::byte* value = platform::LockMemory(info.value);
    EXPECT_NE(value, nullptr);
    if (value != nullptr) {
      platform::StoreU16({value, info.valueLength}, 2 + offset, word);
      platform::UnlockMemory(info.value);
    }
    return *this;
  }
  NoticeBuilder& Remove(std::string_view name) {
    platform::DeleteItem(note_, name);
    return *this;
  }

 private:
  platform::DbHandle database_ = 0;
  platform::NoteHandle note_ = 0;
};

// What every conversion needs: a notice of that type from Lena, a Velto user, to Anna (Kalvero)
// on 2026-12-15 from 10:00 to 11:30, with a reference for the types that need one.
inline NoticeBuilder BasicNotice(std::string_view noticeType) {
  NoticeBuilder notice;
  notice.Text("Form", "Notice")
      .Text("NoticeType", noticeType)
      .Text("ItemType", "0")
      .Text("Chair", kChair)
      .Text("Principal", kChair)
      .Text("From", kChair)
      .Text("Topic", "Quarterly planning")
      .Text("APPTUNID", kApptUnid)
      .Number("SequenceNum", 0)
      .Time("StartDateTime", Local(2026, 12, 15, 10, 0))
      .Time("EndDateTime", Local(2026, 12, 15, 11, 30))
      .List("RequiredAttendees", {kChair, kAnna})
      .List("Recipients", {kAnna});
  const platform::UniversalId original{{1, 2, 3, 4}};
  notice.Raw("$REF", platform::kTypeNoteRefList, *platform::EncodeNoteRefs({&original, 1}));
  return notice;
}

// Platform and module as at start, the tests' zone and address book, every log line written.
class NoticeInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetPlatform();
    platform::SetServerTimeZone("Europe/Berlin");
    UseAddressBook();
    SetLogLevel(3);
  }

  // Screens the notice as the entry point does, leaving the agent list in agentList_.
  void Screen(platform::NoteHandle note) {
    NameList recipients;
    NameList agents;
    ASSERT_TRUE(NewEmptyNameList(recipients));
    ASSERT_TRUE(NewEmptyNameList(agents));
    Screening screening;
    ASSERT_TRUE(ScreenRecipients(note, recipients, agents, screening));
    agentList_ = agents.handle;
    platform::ClearServerLog();
  }

  static std::vector<std::string> Log() { return platform::ServerLogLines(); }

  platform::MemHandle agentList_ = 0;  // the Kalvero agents of the last screened notice
  ConversionSettings settings_;
};

// The values of every field with that keyword, in order.
inline std::vector<FieldValue> Values(const std::vector<DecomposedField>& fields, int32_t keyword) {
  std::vector<FieldValue> values;
  for (const auto& field : fields) {
    if (field.keyword == keyword) values.push_back(field.value);
  }
  return values;
}

template <typename T>
std::vector<T> ValuesOf(const std::vector<DecomposedField>& fields, int32_t keyword) {
  std::vector<T> values;
  for (const auto& value : Values(fields, keyword)) values.push_back(std::get<T>(value));
  return values;
}

inline std::vector<int32_t> Keywords(const std::vector<DecomposedField>& fields) {
  std::vector<int32_t> keywords;
  for (const auto& field : fields) keywords.push_back(field.keyword);
  return keywords;
}

inline const std::string kLogPrefix = "PXMTA: Kalvero Conversion ";

}  // namespace kvt::testing

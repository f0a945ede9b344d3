/*
 * Builds the test values and the note that the kvt_to_notice tests write into. It has small
 * constructors for date parts, UTC timestamps, persons and unique ids, and a fixture whose SetUp
 * resets the platform and creates a fresh database and note for each test. A test either calls the
 * field writer alone through StateFor and WriteField, or runs the whole writer through
 * WriteMessage. It then reads the note back with View or TimeListOf. The local offsets the tests
 * expect depend on the Berlin server time zone that SetUp sets.
 */
#include "kvt_to_notice/notice_out_fixture.h"

#include "host_access/server_log.h"
#include "kvt_to_notice/field_writer_internal.h"
#include "platform/address_book.h"
#include "platform/item_values.h"

namespace kvt::testing {

DateTimeParts Parts(int year, int month, int day, int hour, int minute, int second) {
  DateTimeParts parts;
  // The casts do no range check, so an impossible date such as month 13, day 40 reaches the writer
  // unchanged.
  parts.year = static_cast<uint16_t>(year);
  parts.month = static_cast<uint8_t>(month);
  parts.day = static_cast<uint8_t>(day);
  parts.hour = static_cast<uint8_t>(hour);
  parts.minute = static_cast<uint8_t>(minute);
  parts.second = static_cast<uint8_t>(second);
  return parts;
}

platform::Timestamp UtcTimestamp(int year, int month, int day, int hour, int minute, int second) {
  // Days from the civil date, shifted to the Julian day number.
  const int y = year - (month <= 2 ? 1 : 0);
  // January and February count as months 10 and 11 of the year before. Example for 2027-01-12: y =
  // 2026, era = 5, yoe = 26, doy = 306 + 11 = 317, doe = 9490 + 6 + 317 = 9813, daysSince1970 =
  // 730485 + 9813 - 719468 = 20830.
  const int era = y / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t daysSince1970 = int64_t{era} * 146097 + doe - 719468;
  platform::Timestamp time;
  time.high = static_cast<uint32_t>(daysSince1970 + 2440588);
  // The time of day in hundredths of a second: 12:00:00 is 43200 s, so low = 4320000.
  time.low = static_cast<uint32_t>(((hour * 60 + minute) * 60 + second) * 100);
  return time;
}

PersonValue Person(std::string name, uint32_t kind, uint32_t flags,
                   std::optional<std::string> reference) {
  PersonValue person;
  person.name = std::move(name);
  person.personKind = kind;
  person.personFlags = flags;
  person.reference = std::move(reference);
  return person;
}

EventUniqueId UniqueId(std::string chair, DateTimeParts created, DateTimeParts firstStart) {
  return EventUniqueId{ValueText(chair), created, firstStart};
}

void MakeKalveroUser(const std::string& name) {
  platform::SetAddressBook({{{name}, {{"KalveroAgentName", "kal-agent/Calendar/Acme"}}}});
}

void NoticeOutTest::SetUp() {
  // A failing ASSERT_EQ below is fatal in SetUp, so gtest skips the test body.
  platform::ResetPlatform();
  platform::SetServerTimeZone("Europe/Berlin");
  ASSERT_EQ(platform::CreateDatabase(database_), platform::kOk);
  ASSERT_EQ(platform::CreateNote(database_, note_), platform::kOk);
  kvt::SetLogLevel(3);
  settings_ = ConversionSettings{};
}

NoticeWriteState NoticeOutTest::StateFor(int32_t messageType) const {
  NoticeWriteState state;
  state.note = note_;
  state.database = database_;
  state.settings = settings_;
  state.messageType = messageType;
  return state;
}

bool NoticeOutTest::WriteField(NoticeWriteState& state, int32_t keyword, const FieldValue& value,
                               const DecomposedItem* item) {
  DecomposedField field{keyword, value};
  return KvtInvitationAddField(state, field, item);
}

bool NoticeOutTest::WriteMessage(DecomposedMessage& message) {
  // The worker fills failure_, and tests read it after a false return.
  return KvtDecomposedToNoticeWorker(database_, message, note_, settings_, failure_);
}

void NoticeOutTest::AddItem(DecomposedMessage& message, int32_t itemType,
                            const std::vector<std::pair<int32_t, FieldValue>>& fields) {
  ItemRef item = NewDecomposedItem(itemType);
  // A failed ASSERT_TRUE returns only from this helper, and the calling test keeps running.
  for (const auto& [keyword, value] : fields) ASSERT_TRUE(AddItemField(*item, keyword, value));
  ASSERT_TRUE(AddItemToMessage(message, item));
  ReleaseItem(item);
}

platform::TimeList NoticeOutTest::TimeListOf(const std::string& name) const {
  platform::ItemInfo info;
  EXPECT_EQ(platform::FindItem(note_, name, info), platform::kOk) << name;
  EXPECT_EQ(info.dataType, platform::kTypeTimeList) << name;
  const std::byte* address = platform::LockMemory(info.value);
  if (address == nullptr) return {};
  const auto whole = std::span(address, info.valueLength);
  auto list = platform::DecodeTimeList(whole.subspan(2));
  // The unlock comes only after decoding, because whole points into the locked memory.
  platform::UnlockMemory(info.value);
  EXPECT_TRUE(list.has_value()) << name;
  return list.value_or(platform::TimeList{});
}

}  // namespace kvt::testing

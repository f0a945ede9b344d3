#pragma once

// A note to write into, and the values a decomposed message is built from.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvt_format/decomposed_message.h"
#include "kvt_to_notice/notice_write_state_internal.h"
#include "kvt_to_notice/notice_writer.h"
#include "platform/item_values.h"
#include "platform/velto_api.h"
#include "support/notice_view.h"

namespace kvt::testing {

DateTimeParts Parts(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// A timestamp of a UTC date and time, made without the platform's time functions.
platform::Timestamp UtcTimestamp(int year, int month, int day, int hour, int minute, int second);
PersonValue Person(std::string name, uint32_t kind = 0, uint32_t flags = 0,
                   std::optional<std::string> reference = std::nullopt);
EventUniqueId UniqueId(std::string chair, DateTimeParts created, DateTimeParts firstStart);

// An address book in which the name is a Kalvero user.
void MakeKalveroUser(const std::string& name);

class NoticeOutTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // A state for calling the field writer directly.
  NoticeWriteState StateFor(int32_t messageType) const;
  // Writes one field through the field writer; the value is copied into the field.
  bool WriteField(NoticeWriteState& state, int32_t keyword, const FieldValue& value,
                  const DecomposedItem* item = nullptr);
  // Runs the whole notice writer.
  [[nodiscard]] bool WriteMessage(DecomposedMessage& message);
  // Appends an item of that type with the fields to the message.
  static void AddItem(DecomposedMessage& message, int32_t itemType,
                      const std::vector<std::pair<int32_t, FieldValue>>& fields);

  NoticeView View() const { return NoticeView(note_); }
  static std::vector<std::string> Log() { return platform::ServerLogLines(); }
  // The single timestamps and pairs of a time-list item; fails the test when absent.
  platform::TimeList TimeListOf(const std::string& name) const;

  platform::DbHandle database_ = 0;
  platform::NoteHandle note_ = 0;
  ConversionSettings settings_;  // what the server configuration decides, for every call
  Failure failure_;              // why the last WriteMessage failed
};

}  // namespace kvt::testing

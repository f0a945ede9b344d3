// Every allocation of a reading, a writing and the builder made to fail in turn: the operation
// fails with its report, no exception escapes, and nothing leaks.

#include <gtest/gtest.h>

#include "kvt_format/kvt_reader.h"
#include "kvt_format/kvt_text.h"
#include "kvt_format/kvt_writer.h"
#include "platform/fault_injection.h"

namespace kvt {
namespace {

using testing::KvtText;
using testing::LengthLine;

class OutOfMemoryTest : public testing::ModelTest {
 protected:
  void TearDown() override { platform::ClearFaults(); }

  // Runs operation with its nth allocation failing, for n = 1, 2, ... until no allocation
  // fails; check(succeeded, fired) judges each run.
  template <typename Operation, typename Check>
  void Sweep(Operation operation, Check check) {
    for (uint64_t nth = 1;; ++nth) {
      SCOPED_TRACE("allocation " + std::to_string(nth));
      platform::ClearReportedErrors();
      platform::InjectAllocationFault(nth);
      const bool succeeded = operation();
      const bool fired = platform::FaultFired();
      platform::ClearFaults();
      check(succeeded, fired);
      if (!fired || ::testing::Test::HasFailure()) return;
    }
  }
};

// One report of the code when the fault fired, none otherwise.
std::vector<platform::ErrorReport> Reports(bool fired, uint16_t code) {
  if (!fired) return {};
  return {{code, 0}};
}

const std::string kText =
    KvtText({std::string(testing::kBodyBeginLine), "50::1252", "42::WinKal 1.10|4",
             LengthLine(KVT_SENDER, "Karl Lind|0|0|0||||||"), "2::0", "20::", "22::1",
             LengthLine(KVT_SUBJECT, std::string(74, 's')), LengthLine(KVT_CONTINUATION, "more"),
             "27::15122026991000", "29::90",
             LengthLine(KVT_EVENTUNIQUEID, "Karl Lind|0112202699|0930150000|15122026991000"),
             LengthLine(KVT_EVENTATTENDEE, "Anna Berg/Sales/Acme|2|0|2|srv|path|||"),
             LengthLine(KVT_REPEATCUSTOM, "15122026991000|15122026991130"), "21::", "1::"});

TEST_F(OutOfMemoryTest, ReadingFailsWithReport3) {
  platform::SetNativeCodePage(850);  // so that texts are converted too
  Sweep([] { return KvtDecomposeKvt(kText) != nullptr; },
        [](bool succeeded, bool fired) {
          EXPECT_NE(succeeded, fired);
          EXPECT_EQ(platform::ReportedErrors(), Reports(fired, 3));
        });
}

TEST_F(OutOfMemoryTest, WritingFailsWithReport4) {
  MessagePtr message = KvtDecomposeKvt(kText);
  ASSERT_TRUE(message);
  Sweep([&] { return KvtComposeKvt(*message).has_value(); },
        [](bool succeeded, bool fired) {
          EXPECT_NE(succeeded, fired);
          EXPECT_EQ(platform::ReportedErrors(), Reports(fired, 4));
        });
}

TEST_F(OutOfMemoryTest, BuildingFailsWithoutChangingTheLists) {
  MessagePtr message = NewDecomposedMessage(1);
  ItemRef item = NewDecomposedItem(1);
  PersonValue person;
  person.name = std::string(100, 'n');
  person.calendarPath = std::string(100, 'p');
  const FieldValue sender = person;  // made here: the caller's own copy may not fail
  Sweep(
      [&] {
        const bool added = AddMessageField(*message, KVT_SENDER, sender);
        if (added) message->fields.pop_back();
        return added;
      },
      [&](bool succeeded, bool fired) {
        EXPECT_NE(succeeded, fired);
        EXPECT_TRUE(message->fields.empty());
        EXPECT_EQ(platform::ReportedErrors().size(), fired ? 1u : 0u);
      });
  Sweep([&] { return AddItemToMessage(*message, item); },
        [&](bool succeeded, bool fired) {
          EXPECT_NE(succeeded, fired);
          EXPECT_EQ(message->items.size(), succeeded ? 1u : 0u);
          EXPECT_EQ(item.use_count(), succeeded ? 2 : 1);
        });
  platform::InjectAllocationFault(1);
  EXPECT_FALSE(NewDecomposedItem(1));
  platform::InjectAllocationFault(1);
  EXPECT_FALSE(NewDecomposedMessage(1));
}

}  // namespace
}  // namespace kvt

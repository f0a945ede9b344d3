// Fault injection: the nth platform call, the nth call of one operation, the nth allocation;
// and a sweep over every call of a small job, as the conversion tests do.

#include <functional>

#include "platform/item_values.h"
#include "support/platform_fixture.h"

namespace platform::testing {
namespace {

class FaultInjectionTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    database = NewDatabase();
    note = NewNote(database);
  }
  DbHandle database = 0;
  NoteHandle note = 0;
};

TEST_F(FaultInjectionTest, TheNthCallFailsOnce) {
  ResetCallCount();
  InjectFault(3);
  EXPECT_EQ(WriteTextItem(note, "A", "1"), kOk);
  EXPECT_EQ(WriteTextItem(note, "B", "2"), kOk);
  EXPECT_FALSE(FaultFired());
  EXPECT_EQ(WriteTextItem(note, "C", "3"), kInjectedFault);
  EXPECT_TRUE(FaultFired());
  EXPECT_EQ(WriteTextItem(note, "C", "3"), kOk);
  EXPECT_EQ(PlatformCallCount(), 4u);
}

TEST_F(FaultInjectionTest, TheNthCallOfOneOperationFails) {
  InjectFault(2, "AppendTextEntry");
  EXPECT_EQ(AppendTextEntry(note, "L", "a", 1), kOk);
  EXPECT_EQ(WriteTextItem(note, "T", "x"), kOk);
  EXPECT_EQ(AppendTextEntry(note, "L", "b", 1), kInjectedFault);
  EXPECT_EQ(CountTextEntries(note, "L"), 1);  // nothing half-written
}

TEST_F(FaultInjectionTest, EveryKindOfResultReportsTheFault) {
  MemHandle block = 0;
  ASSERT_EQ(AllocateMemory(8, block), kOk);
  ASSERT_EQ(WriteTextItem(note, "T", "text"), kOk);
  ASSERT_EQ(WriteNumberItem(note, "N", 1), kOk);
  const std::function<bool()> failures[] = {
      [&] { return LockMemory(block) == nullptr; },
      [&] { return MemorySize(block) == 0; },
      [&] { return ReadTextItem(note, "T", 100).empty(); },
      [&] { return CountTextEntries(note, "T") == 0; },
      [&] { double n = 0; return !ReadNumberItem(note, "N", n); },
      [&] { std::string out; return TranslateText(0, "abc", out, 10) == 0 && out.empty(); },
      [&] { return TemporaryDirectory().empty(); },
      [&] { ItemInfo info; return FindItem(note, "T", info) == kInjectedFault; },
      [&] { return SaveNote(note, 1) == kInjectedFault; },
  };
  for (const auto& fails : failures) {
    InjectFault(1);
    EXPECT_TRUE(fails());
    EXPECT_TRUE(FaultFired());
  }
}

TEST_F(FaultInjectionTest, TheNthAllocationFails) {
  InjectAllocationFault(1);
  MemHandle block = 0;
  EXPECT_EQ(AllocateMemory(8, block), kNoMemory);
  EXPECT_TRUE(FaultFired());
  InjectAllocationFault(1);
  // Through a volatile pointer, so that the compiler may not leave the allocation out.
  EXPECT_THROW(
      {
        int* volatile allocated = new int(1);
        delete allocated;
      },
      std::bad_alloc);
  ClearFaults();
  // Each allocation of a write in turn: the write fails whole or succeeds whole.
  for (uint64_t n = 1;; ++n) {
    InjectAllocationFault(n);
    const Status status = AppendTextEntry(note, "L", "entry", 1);
    const bool fired = FaultFired();
    ClearFaults();
    if (!fired) {
      EXPECT_EQ(status, kOk);
      break;
    }
    EXPECT_EQ(status, kNoMemory);
    EXPECT_EQ(CountTextEntries(note, "L"), 0);
  }
  EXPECT_EQ(CountTextEntries(note, "L"), 1);
}

// A small job: a mail message built from a list and deposited. True when every step worked.
bool DepositMail() {
  MailBoxHandle box = 0;
  if (OpenMailBox("mail.box", box) != kOk) return false;
  NoteHandle message = 0;
  MemHandle list = 0;
  std::byte* address = nullptr;
  uint16_t size = 0;
  bool done = CreateMailMessage(box, message) == kOk &&
              NewNameList(list, address, size) == kOk && UnlockMemory(list) == kOk &&
              AddNameListEntry(list, size, 0, "CN=kal-agent/O=Acme") == kOk &&
              AddMailRecipients(message, list, size) == kOk &&
              AddMailHeader(message, 3, AsBytes("Subject")) == kOk && SaveNote(message, 1) == kOk;
  if (list != 0 && FreeMemory(list) != kOk) done = false;
  if (CloseMailBox(box) != kOk) done = false;
  return done;
}

TEST_F(FaultInjectionTest, ASweepReachesEveryCallOfAJob) {
  ResetCallCount();
  ASSERT_TRUE(DepositMail());
  const uint64_t calls = PlatformCallCount();
  ASSERT_EQ(calls, 10u);
  for (uint64_t n = 1; n <= calls; ++n) {
    ResetPlatform();
    InjectFault(n);
    EXPECT_FALSE(DepositMail()) << "call " << n;
    EXPECT_TRUE(FaultFired()) << "call " << n;
    ClearFaults();
    // Nothing half-made is deposited, whichever call failed.
    for (NoteHandle message : MailBoxMessages()) {
      EXPECT_EQ(CountTextEntries(message, "Recipients"), 1);
      EXPECT_EQ(ReadTextItem(message, "Subject", 100), "Subject");
    }
  }
}

}  // namespace
}  // namespace platform::testing

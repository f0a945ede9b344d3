// The address-book entries of a conversion's people: looked up once per name, failures not kept.

#include <string>

#include <gtest/gtest.h>

#include "host_access/kalvero_entries.h"
#include "host_access/server_log.h"
#include "platform/address_book.h"
#include "platform/fault_injection.h"
#include "platform/support_library.h"
#include "platform/velto_api.h"

namespace kvt {
namespace {

class KalveroEntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetPlatform();
    SetLogLevel(3);
    platform::SetAddressBook({
        {{"Anna Berg/Sales/Acme", "aberg"},
         {{"KalveroCalendarPath", "/users/aberg"},
          {"kalveroagentname", "kal-agent/Calendar/Acme"},
          {"KalveroCalendarServer", "calsrv1"},
          {"KalveroEntryType", "2"},
          {"KalveroAgentName", "a second agent"}}},
        {{"Room Fjord/Facilities/Acme"}, {{"KalveroEntryType", "4"}}},
    });
  }
  void TearDown() override { platform::ClearFaults(); }
};

TEST_F(KalveroEntriesTest, EachItemIsItsFirstValueOrEmpty) {
  KalveroEntries entries;
  const KalveroEntry* anna = entries.Find("Anna Berg/Sales/Acme");
  ASSERT_NE(anna, nullptr);
  EXPECT_EQ(anna->agentName, "kal-agent/Calendar/Acme");
  EXPECT_EQ(anna->calendarServer, "calsrv1");
  EXPECT_EQ(anna->calendarPath, "/users/aberg");
  EXPECT_EQ(anna->entryType, "2");
  const KalveroEntry* room = entries.Find("Room Fjord/Facilities/Acme");
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(room->agentName, "");
  EXPECT_EQ(room->entryType, "4");
  const KalveroEntry* nobody = entries.Find("Nobody/Acme");
  ASSERT_NE(nobody, nullptr);
  EXPECT_EQ(nobody->agentName + nobody->calendarServer + nobody->calendarPath + nobody->entryType,
            "");
}

TEST_F(KalveroEntriesTest, ANameIsLookedUpOnceAndAFailedLookupAgain) {
  KalveroEntries entries;
  // The first LookupNames call fails. Find returns nullptr and keeps nothing, so the next Find
  // looks the name up again.
  platform::InjectFault(1, "LookupNames");
  EXPECT_EQ(entries.Find("Anna Berg/Sales/Acme"), nullptr);
  ASSERT_TRUE(platform::FaultFired());
  const KalveroEntry* anna = entries.Find("Anna Berg/Sales/Acme");
  ASSERT_NE(anna, nullptr);
  EXPECT_EQ(anna->agentName, "kal-agent/Calendar/Acme");
  platform::InjectFault(1, "LookupNames");
  // The same pointer comes back and the armed fault stays unfired, so the name was answered from
  // what was kept.
  EXPECT_EQ(entries.Find("Anna Berg/Sales/Acme"), anna);  // no second lookup
  EXPECT_FALSE(platform::FaultFired());
  // Another spelling of the same person is looked up on its own.
  EXPECT_EQ(entries.Find("aberg"), nullptr);
  EXPECT_TRUE(platform::FaultFired());
}

TEST_F(KalveroEntriesTest, ANameThatCannotBeTranslatedIsLoggedUnderTheAgentName) {
  // With this native code page, the byte 0xFF in the name cannot be translated. Find returns
  // nullptr and logs the line below, which names the item KalveroAgentName.
  platform::SetNativeCodePage(65001);
  KalveroEntries entries;
  EXPECT_EQ(entries.Find("Anna \xFF"), nullptr);
  EXPECT_EQ(platform::ServerLogLines().back(),
            "PXMTA: Kalvero Conversion cannot translate item KalveroAgentName to the platform "
            "character set");
}

}  // namespace
}  // namespace kvt

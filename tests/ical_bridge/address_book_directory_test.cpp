// The address book as the bridge asks it: names by mail address, letter case aside, the first
// entry winning; items of a name's entry.

#include "ical_bridge/address_book_directory.h"

#include <gtest/gtest.h>

#include "platform/address_book.h"
#include "platform/support_library.h"
#include "platform/velto_api.h"

namespace kvt::ical {
namespace {

TEST(AddressBookDirectory, NamesByAddressAndItemsByName) {
  platform::ResetPlatform();
  platform::SetAddressBook({
      {{"Anna Berg/Sales/Acme", "aberg"},
       {{"InternetAddress", "Anna.Berg@acme.example"}, {"KalveroCalendarServer", "calsrv1"}}},
      {{"Anna Other/Sales/Acme"}, {{"InternetAddress", "anna.berg@acme.example"}}},
      {{"Bo Ek/Finance/Acme"}, {}},
  });
  const Directory directory = AddressBookDirectory();
  EXPECT_EQ(directory.nameOf("anna.berg@ACME.example"), "Anna Berg/Sales/Acme");
  EXPECT_EQ(directory.nameOf("bo.ek@acme.example"), std::nullopt);
  EXPECT_EQ(directory.addressOf("Anna Berg/Sales/Acme"), "Anna.Berg@acme.example");
  EXPECT_EQ(directory.addressOf("Bo Ek/Finance/Acme"), std::nullopt);
  EXPECT_EQ(directory.itemOf("aberg", "KalveroCalendarServer"), "calsrv1");
  EXPECT_EQ(directory.itemOf("Bo Ek/Finance/Acme", "KalveroCalendarServer"), std::nullopt);
}

}  // namespace
}  // namespace kvt::ical

#pragma once

// A test of code that runs on the platform: every test starts from a fresh platform whose
// server zone is set, and no injected fault outlives its test.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/fault_injection.h"
#include "platform/velto_api.h"

namespace platform::testing {

class PlatformTest : public ::testing::Test {
 protected:
  explicit PlatformTest(std::string zone = "Europe/Berlin") : zone_(std::move(zone)) {}

  void SetUp() override {
    ResetPlatform();
    SetServerTimeZone(zone_);
  }
  void TearDown() override { ClearFaults(); }

  // A fresh database and a note in it.
  DbHandle NewDatabase() {
    DbHandle database = 0;
    EXPECT_EQ(CreateDatabase(database), kOk);
    return database;
  }
  NoteHandle NewNote(DbHandle database) {
    NoteHandle note = 0;
    EXPECT_EQ(CreateNote(database, note), kOk);
    return note;
  }

 private:
  std::string zone_;
};

}  // namespace platform::testing

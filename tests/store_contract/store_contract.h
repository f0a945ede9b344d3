#pragma once

// What every pairing store and reinjection record keeps, whatever holds it: tests over factories
// of stores. A test program runs them over its own stores:
//
//   INSTANTIATE_TEST_SUITE_P(Sqlite, PairingStoreContract,
//                            ::testing::Values(StoreFactory{"sqlite file", ...}), RowName());
//
// and the same for ReinjectionRecordContract. Two stores opened on one place are two gateways
// (or two runs of one) sharing what it holds.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "conversion_context/pairing_store.h"

namespace kvt::testing {

struct StoreFactory {
  std::string name;
  // A new, empty place for stores (a file's path, a database's URI).
  std::function<std::string()> newPlace;
  // A pairing store on place; null when it cannot be opened.
  std::function<std::unique_ptr<PairingStore>(const std::string& place)> openPairs;
  // The reinjection record of the gateway named owner on place; null when it cannot be opened.
  // Opening it again with the same owner is that gateway restarted.
  std::function<std::unique_ptr<ReinjectionRecord>(const std::string& place,
                                                   const std::string& owner)>
      openRecord;
};

// A row names its store in gtest's messages, not its bytes.
inline void PrintTo(const StoreFactory& factory, std::ostream* out) { *out << factory.name; }

class PairingStoreContract : public ::testing::TestWithParam<StoreFactory> {};
class ReinjectionRecordContract : public ::testing::TestWithParam<StoreFactory> {};

}  // namespace kvt::testing

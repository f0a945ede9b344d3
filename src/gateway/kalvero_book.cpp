#include "gateway/kalvero_book.h"

#include <cstdint>
#include <limits>

#include "ical_bridge/address_book_directory.h"
#include "platform/address_book.h"

namespace kvt::gateway {

const ical::Directory& BookDirectory() {
  struct Made {
    uint64_t generation = std::numeric_limits<uint64_t>::max();
    ical::Directory directory;
  };
  static Made made;
  if (made.generation != platform::AddressBookGeneration()) {
    made.directory = ical::AddressBookDirectory();
    made.generation = platform::AddressBookGeneration();
  }
  return made.directory;
}

}  // namespace kvt::gateway

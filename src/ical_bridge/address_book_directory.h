#pragma once

// The server's address book as the bridge asks it: a name's mail address and other items, and
// the name behind a mail address. Addresses are looked up in an index made once, on the first
// question, so that a message with many attendees costs one pass over the book, not one each.

#include "ical_bridge/bridge.h"

namespace kvt::ical {

// Reads the address book the platform holds when asked; the book must not change while the
// directory is in use.
Directory AddressBookDirectory();

}  // namespace kvt::ical

#pragma once

// The platform's address book as the iCalendar bridge asks it (a name's address and items, the
// name behind an address), made once per book: its index of addresses is built on the first
// question and kept while the book holds. Called with the gateway's lock held, as the platform's
// book is process-wide. Who is a Kalvero user or agent the gateway asks its context's directory.

#include "ical_bridge/bridge.h"

namespace kvt::gateway {

const ical::Directory& BookDirectory();

}  // namespace kvt::gateway

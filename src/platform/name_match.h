#pragma once

// The address book's rule for whether an entry answers a name: one of its names has the name's
// canonical form, or, for a name without "/", the name as its common name; letter case aside.
// Every lookup by name applies it, the platform's and a directory's over the same book alike.

#include <optional>
#include <string>
#include <string_view>

#include "platform/address_book.h"

namespace platform::detail {

// canonical is CanonicalForm(name).
bool EntryMatches(const AddressBookEntry& entry, std::string_view name,
                  const std::optional<std::string>& canonical);

}  // namespace platform::detail

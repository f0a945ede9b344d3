#pragma once

// What one decision of either front is given: the settings' code page and zone, and the
// directory in use when it began; and how that directory is read again on SIGUSR1.

#include <optional>
#include <string>

#include "conversion_context/conversion_context.h"
#include "kvtgate/milter_filter.h"

namespace kvt::gate {

// Readies the process for decisions on several threads and reads the address book; the reason
// when the gateway cannot start.
std::optional<std::string> PrepareDecisions(Gate& gate);

// The context of one decision; it keeps the directory it was given until it ends.
ConversionContext DecisionContext(Gate& gate);

// Reads the address book again and swaps it in whole, logging either way; the old one stays in
// use when the new one cannot be read.
void ReloadDirectory(Gate& gate);

}  // namespace kvt::gate

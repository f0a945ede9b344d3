/*
 * Sets up and refreshes what each decision reads. PrepareDecisions must run once before any
 * decision: it applies the platform settings, fixes the zone and stores the first address book.
 * ReloadDirectory replaces the book through the same gate.directory. DecisionContext loads it
 * once, so a context keeps the book it loaded.
 */
#include "kvtgate/gate_context.h"

#include "json_directory/json_directory.h"

namespace kvt::gate {

std::optional<std::string> PrepareDecisions(Gate& gate) {
  std::string error;
  if (!gateway::ApplyPlatformSettings(gate.settings, error)) return error;
  gateway::InitialiseForThreads();
  gate.settings.timeZone = gateway::ServerZone(gate.settings);
  auto book = JsonDirectory::Load(gate.config.addressBook);
  if (!book) return book.failure().reason;
  // Stored only after a successful load; a first book that cannot be read stops start-up.
  gate.directory.store(std::move(*book));
  return std::nullopt;
}

ConversionContext DecisionContext(Gate& gate) {
  ConversionContext context;
  context.nativeCodePage = gate.settings.nativeCodePage;
  context.timeZone = gate.settings.timeZone;
  context.directory = gate.directory.load();
  return context;
}

void ReloadDirectory(Gate& gate) {
  auto book = JsonDirectory::Load(gate.config.addressBook);
  if (!book) {
    gate.log->Write(LogLevel::kError, "address book kept as it was: " + book.failure().reason);
    return;
  }
  gate.directory.store(std::move(*book));
  gate.log->Write(LogLevel::kOutcome, "address book read again: " + gate.config.addressBook);
}

}  // namespace kvt::gate

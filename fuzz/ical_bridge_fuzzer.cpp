// Fuzz target of from-ics: any input is converted or refused without a fault and within the
// bounds; what converts is written as KVT text and, when it holds an event, through to-ics and
// back, which must give a text that reads as the same message.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "ical_bridge/ical_to_kvt.h"
#include "ical_bridge/memory_uid_pairing.h"
#include "ical_bridge/kvt_to_ical.h"
#include "kvt_format/kvt_reader.h"
#include "kvt_format/kvt_writer.h"
#include "platform/velto_api.h"

namespace {

using MemoryPairs = kvt::ical::MemoryUidPairing;  // the fuzzer must not write files

[[noreturn]] void Mismatch(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\n--- first ---\n%s\n--- second ---\n%s\n", what, a.c_str(), b.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    platform::ResetPlatform();
    platform::SetServerTimeZone("Europe/Berlin");
    return true;
  }();
  (void)ready;
  kvt::ical::BridgeSettings settings;
  settings.timeZone = "Europe/Berlin";
  MemoryPairs pairs;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto outcome = kvt::ical::IcsToKvt(input, settings, pairs);
  if (!outcome.message) return 0;
  auto text = kvt::KvtComposeKvt(*outcome.message);
  kvt::ReleaseDecomposedMessage(outcome.message);
  if (!text) return 0;
  kvt::MessagePtr read = kvt::ical::ReadKvtText(*text, nullptr);
  if (!read || read->items.empty()) return 0;
  // The message as the reader gives it (texts in the code page it reads them into): the code
  // page a text is written in may differ between two texts that read the same.
  auto first = kvt::KvtComposeKvt(*read);
  auto ics = kvt::ical::KvtToIcs(*read, settings, pairs);
  kvt::ReleaseDecomposedMessage(read);
  if (!first || !ics.text) return 0;
  auto back = kvt::ical::IcsToKvt(*ics.text, settings, pairs);
  if (!back.message)
    Mismatch(("to-ics output refused: " + back.failure.reason).c_str(), *text, *ics.text);
  auto again = kvt::KvtComposeKvt(*back.message);
  kvt::ReleaseDecomposedMessage(back.message);
  kvt::MessagePtr readAgain = again ? kvt::ical::ReadKvtText(*again, nullptr) : nullptr;
  auto second = readAgain ? kvt::KvtComposeKvt(*readAgain) : std::nullopt;
  if (readAgain) kvt::ReleaseDecomposedMessage(readAgain);
  if (!second || *second != *first)
    Mismatch("KVT message changed through to-ics and back", *first, second.value_or(""));
  return 0;
}

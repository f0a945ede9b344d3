// Runs to-ics, or libical's own parse and serialise, on one input a given number of times, for
// bench/ical_cost.sh to count instructions under callgrind: the difference between two counts of
// calls is the cost of one message once the process is warm.
//
//   ical_cost to-ics FILE.kvt COUNT    (the bridge: the KVT text read and written as iCalendar)
//   ical_cost libical FILE.ics COUNT   (libical alone: the text parsed and written back)

#include <libical/ical.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "bench_inputs.h"
#include "ical_bridge/kvt_to_ical.h"
#include "ical_bridge/memory_uid_pairing.h"

namespace {

bool ToIcs(const std::string& text, const kvt::ical::BridgeSettings& settings) {
  kvt::Failure failure;
  kvt::MessagePtr message = kvt::ical::ReadKvtText(text, &failure);
  if (!message) return false;
  kvt::ical::MemoryUidPairing store;
  return kvt::ical::KvtToIcs(std::move(message), settings, store).text.has_value();
}

bool ParseAndSerialise(const std::string& text) {
  icalcomponent* calendar = icalparser_parse_string(text.c_str());
  if (calendar == nullptr) return false;
  char* written = icalcomponent_as_ical_string_r(calendar);
  const bool ok = written != nullptr;
  icalmemory_free_buffer(written);
  icalcomponent_free(calendar);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: ical_cost to-ics|libical FILE COUNT\n";
    return 2;
  }
  const std::string operation = argv[1];
  const int count = std::atoi(argv[3]);
  const std::string input = bench::SourceFile(argv[2]);
  bench::ResetForConversions();
  kvt::ical::BridgeSettings settings;
  settings.timeZone = "Europe/Berlin";
  settings.clock = [] { return std::int64_t{1796025600}; };
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    if (operation == "to-ics") {
      ok = ToIcs(input, settings);
    } else if (operation == "libical") {
      ok = ParseAndSerialise(input);
    } else {
      std::cerr << "ical_cost: no operation " << operation << "\n";
      return 2;
    }
  }
  if (!ok) std::cerr << "ical_cost: " << argv[2] << " was not converted\n";
  return ok ? 0 : 1;
}

// The mail gateway's decision on the example mail (KVT mail to iMIP, iMIP mail to a Kalvero
// agent, plain mail), with the example address book and with it padded to 100,000 entries.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gateway/route.h"
#include "json_directory/json_directory.h"
#include "platform/address_book.h"
#include "platform/velto_api.h"

namespace {

const char* const kMail[] = {"kvt-invitation.eml", "imip-request.eml", "plain.eml"};

std::string ReadMail(const char* name) {
  std::ifstream in(std::string(KVT_SOURCE_DIR "/examples/mail/") + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The example book, then filler entries before it up to the size asked for.
void UseBook(int entries) {
  kvt::gateway::GatewaySettings settings;
  settings.addressBookPath = KVT_SOURCE_DIR "/examples/address-book.json";
  settings.timeZone = "Europe/Berlin";
  std::string error;
  platform::ResetPlatform();
  if (!kvt::gateway::ApplyPlatformSettings(settings, error)) return;
  std::vector<platform::AddressBookEntry> book;
  const auto& examples = platform::AddressBook();
  for (int i = static_cast<int>(examples.size()); i < entries; ++i) {
    book.push_back({{"Filler " + std::to_string(i) + "/Staff/Acme"},
                    {{"InternetAddress", "filler" + std::to_string(i) + "@acme.example"}}});
  }
  book.insert(book.end(), examples.begin(), examples.end());
  platform::SetAddressBook(std::move(book));
}

// Decides the message of kMail[range(0)] for the example recipients, for as long as state runs.
void RouteEach(benchmark::State& state, const kvt::ConversionContext& context) {
  const std::string message = ReadMail(kMail[state.range(0)]);
  kvt::gateway::GatewaySettings settings;
  settings.trust.trustUnauthenticated = true;
  kvt::gateway::Envelope envelope;
  envelope.recipients = {"anna.berg@acme.example", "jonas.falk@acme.example",
                         "bo.ek@partner.example"};
  for (auto _ : state) {
    auto outcome = kvt::gateway::Route(message, envelope, settings, context);
    benchmark::DoNotOptimize(outcome);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(kMail[state.range(0)]);
}

// range(0): the message of kMail; range(1): the entries of the book (0: the example book).
void BM_GatewayRoute(benchmark::State& state) {
  UseBook(static_cast<int>(state.range(1)));
  kvt::ConversionContext context;
  context.timeZone = "Europe/Berlin";
  context.directory = std::make_shared<const kvt::JsonDirectory>(platform::AddressBook());
  RouteEach(state, context);
}
BENCHMARK(BM_GatewayRoute)->ArgsProduct({{0, 1, 2}, {0, 100000}})->Unit(benchmark::kMicrosecond);

// range(0): the message of kMail, decided on one thread and on two at once with one context:
// items_per_second over both is what two of libmilter's threads get through; "nproc" is the
// cores the machine has.
void BM_GatewayRouteThreads(benchmark::State& state) {
  // Made by the first thread before the threads start timing together; read by all.
  static kvt::ConversionContext context;
  if (state.thread_index() == 0) {
    UseBook(0);
    context.timeZone = "Europe/Berlin";
    context.directory = std::make_shared<const kvt::JsonDirectory>(platform::AddressBook());
  }
  RouteEach(state, context);
  state.counters["nproc"] = benchmark::Counter(
      static_cast<double>(std::thread::hardware_concurrency()), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_GatewayRouteThreads)
    ->DenseRange(0, 1)
    ->Threads(1)
    ->Threads(2)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

// Fuzz target of the mail gateway's decision on any message, with the example address book and
// mixed recipients: nothing crashes, every recipient gets a message exactly once (or, as a
// Kalvero user, through the agent's converted one), what is not converted is the input byte for
// byte, and a converted message reads back as MIME with the mark that keeps it from being
// converted again.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/route.h"
#include "json_directory/json_directory.h"
#include "platform/address_book.h"
#include "platform/velto_api.h"

namespace {

const std::vector<std::string> kRecipients = {"anna.berg@acme.example", "bo.ek@partner.example",
                                              "jonas.falk@acme.example"};
const std::set<std::string> kKalveroUsers = {"anna.berg@acme.example", "jonas.falk@acme.example"};
const std::set<std::string> kAgents = {"kal-agent@acme.example", "kal-research@acme.example"};

[[noreturn]] void Broken(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s\n--- input ---\n%.*s\n", what, static_cast<int>(input.size()),
               input.data());
  std::abort();
}

const kvt::gateway::GatewaySettings& Settings() {
  static const kvt::gateway::GatewaySettings settings = [] {
    kvt::gateway::GatewaySettings made;
    made.addressBookPath = std::string(KVT_SOURCE_DIR) + "/examples/address-book.json";
    made.timeZone = "Europe/Berlin";
    made.trust.trustUnauthenticated = true;  // the fuzzer reaches both directions
    platform::ResetPlatform();
    std::string error;
    if (!kvt::gateway::ApplyPlatformSettings(made, error)) std::abort();
    return made;
  }();
  return settings;
}

const kvt::ConversionContext& Context() {
  static const kvt::ConversionContext context = [] {
    Settings();  // the platform's book first
    kvt::ConversionContext made;
    made.directory = std::make_shared<const kvt::JsonDirectory>(platform::AddressBook());
    return made;
  }();
  return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& settings = Settings();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  kvt::gateway::Envelope envelope;
  envelope.recipients = kRecipients;
  const auto outcome = kvt::gateway::Route(input, envelope, settings, Context());
  std::multiset<std::string> reached;
  bool toAgents = false;
  for (const auto& delivery : outcome.deliveries) {
    if (delivery.recipients.empty()) Broken("a delivery without recipients", input);
    if (!delivery.converted && delivery.message != input) Broken("the original changed", input);
    for (const auto& recipient : delivery.recipients) {
      if (kAgents.contains(recipient) && delivery.converted)
        toAgents = true;
      else
        reached.insert(recipient);
    }
    if (delivery.converted) {
      // A converted message is MIME the gateway reads again, and passes on as it is.
      const auto again = kvt::gateway::Route(delivery.message, envelope, settings, Context());
      if (again.deliveries.size() != 1 || again.deliveries[0].converted) {
        Broken("a converted message converted again", delivery.message);
      }
    }
  }
  for (const auto& recipient : kRecipients) {
    const std::size_t count = reached.count(recipient);
    const bool replaced = count == 0 && toAgents && kKalveroUsers.contains(recipient);
    if (count != 1 && !replaced) Broken("a recipient not reached exactly once", input);
  }
  return 0;
}

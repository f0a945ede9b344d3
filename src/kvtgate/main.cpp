// kvtgate: the mail gateway daemon. Reads its settings, opens the milter socket, gives up root,
// then serves the mail server until told to stop, and lets the messages in hand finish.

#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "gateway/route.h"
#include "kvtgate/gate_config.h"
#include "kvtgate/gate_context.h"
#include "kvtgate/milter_filter.h"
#include "kvtgate/privileges.h"
#include "kvtgate/reinjected_store.h"
#include "kvtgate/service_notifier.h"
#include "kvtgate/signal_loop.h"
#include "kvtgate/startup_check.h"

#ifndef KVTGATE_CONFIG_PATH
#define KVTGATE_CONFIG_PATH "/etc/kvtgate/kvtgate.conf"
#endif

namespace {

using kvt::gate::LogLevel;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// SIGUSR1 re-reads the address book: it is read whole, then swapped in; a decision in hand
// finishes with the directory it began with.
void ReloadAddressBook(kvt::gate::Gate& gate, kvt::gate::ServiceNotifier& notifier) {
  notifier.Reloading();
  kvt::gate::ReloadDirectory(gate);
  notifier.Ready("address book read");
}

// --check: the settings as read, then one line per finding (failures on standard error).
int Check(const kvt::gate::GateConfig& config) {
  const std::string text = kvt::gate::Describe(config);
  std::fwrite(text.data(), 1, text.size(), stdout);
  bool failed = false;
  for (const auto& finding : kvt::gate::CheckEverything(config)) {
    failed = failed || finding.failed;
    if (finding.failed) {
      std::fprintf(stderr, "kvtgate: %s\n", finding.text.c_str());
    } else {
      std::printf("# ok: %s\n", finding.text.c_str());
    }
  }
  return failed ? kExitFailure : 0;
}

int Fail(kvt::gate::Gate& gate, const std::string& what) {
  gate.log->Write(LogLevel::kError, "cannot start: " + what);
  return kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked in every thread from the start and taken by the main thread (ServeSignals). A
  // thread that left them open would die of them.
  sigset_t taken;
  sigemptyset(&taken);
  for (const int signal : {SIGUSR1, SIGHUP, SIGTERM, SIGINT}) sigaddset(&taken, signal);
  pthread_sigmask(SIG_BLOCK, &taken, nullptr);
  // A message's text and what is made of it go back to the system when it ends: blocks of 1 MiB
  // and more are mapped each on its own. glibc would otherwise raise the threshold after the
  // first large free and keep every later large message in its arenas.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);

  std::string error;
  const auto commandLine = kvt::gate::ParseCommandLine(
      std::vector<std::string>(argv + 1, argv + argc), KVTGATE_CONFIG_PATH, error);
  if (!commandLine) {
    std::fprintf(stderr, "kvtgate: %s\n%.*s", error.c_str(),
                 static_cast<int>(kvt::gate::Usage().size()), kvt::gate::Usage().data());
    return kExitUsage;
  }
  if (commandLine->help) {
    std::fwrite(kvt::gate::Usage().data(), 1, kvt::gate::Usage().size(), stdout);
    return 0;
  }
  if (commandLine->checkOnly) return Check(commandLine->config);

  kvt::gate::Gate gate;
  gate.config = commandLine->config;
  gate.settings = kvt::gate::ToGatewaySettings(gate.config);
  gate.reinjection = {gate.config.reinject, gate.config.reinjectTimeoutSeconds};
  gate.log = std::make_unique<kvt::gate::GateLog>(gate.config.logTarget, gate.config.logLevel);

  if (!kvt::gate::PrepareReinjection(error)) return Fail(gate, error);
  smfiDesc description = kvt::gate::MilterDescription(gate);
  if (smfi_setconn(const_cast<char*>(gate.config.listen.c_str())) != MI_SUCCESS ||
      smfi_settimeout(gate.config.milterTimeoutSeconds) != MI_SUCCESS ||
      smfi_register(description) != MI_SUCCESS) {
    return Fail(gate, "the milter library refused the settings (listen = " + gate.config.listen + ")");
  }
  umask(0007);  // the socket: its owner and group (the mail server's user joins the group)
  if (smfi_opensocket(true) != MI_SUCCESS) {
    return Fail(gate, "cannot listen on " + gate.config.listen);
  }
  if (!kvt::gate::HandSocketTo(gate.config.listen, gate.config.user, error) ||
      !kvt::gate::DropPrivileges(gate.config.user, error)) {
    return Fail(gate, error);
  }
  umask(0077);  // the store holds mail addresses: its owner only
  // A store that cannot be used does not stop the gateway: plain mail flows, and scheduling mail
  // is deferred until the administrator mends the file (which is left as it is).
  if (gate.Store(error) == nullptr) {
    gate.log->Write(LogLevel::kError, error + "; scheduling mail is answered \"try again later\" "
                                              "until it can be used, plain mail passes");
  }
  if (auto why = kvt::gate::PrepareDecisions(gate)) return Fail(gate, *why);
  if (!gate.config.metricsListen.empty()) {
    gate.metrics = kvt::gate::GateMetrics::Serve(gate.config.metricsListen, error);
    if (!gate.metrics) return Fail(gate, error);
  }

  const std::string listening = "listening on " + gate.config.listen +
                                (gate.config.observe ? " (observe mode)" : "") +
                                ", reinjecting to " + gate.config.reinject;
  gate.log->Write(LogLevel::kOutcome, listening);
  kvt::gate::ServiceNotifier notifier;
  std::atomic<int> status = -1;
  std::thread milter([&] { status = smfi_main() == MI_SUCCESS ? 0 : kExitFailure; });
  notifier.Ready(listening);
  std::atomic<int> left = -1;  // messages in hand when the stop's wait ended
  const kvt::gate::SignalHandlers handlers{
      [&] { ReloadAddressBook(gate, notifier); },
      [&] {
        notifier.Stopping("stopping: finishing the messages in hand");
        // libmilter reads no idle connection again once told to stop: it is told after the
        // messages in hand, so that one that starts meanwhile is answered at once.
        left = kvt::gate::FinishMessagesInHand(gate, gate.config.stopTimeoutSeconds);
        smfi_stop();
      }};
  kvt::gate::ServeSignals(handlers, notifier, [&] { return status >= 0; });
  milter.join();
  if (left < 0) left = kvt::gate::FinishMessagesInHand(gate, gate.config.stopTimeoutSeconds);
  if (left > 0) {
    gate.log->Write(LogLevel::kError, "stopped with " + std::to_string(left) +
                                          " messages in hand: the mail server retries them");
  }
  gate.log->Write(LogLevel::kOutcome, "stopped");
  // libmilter's session threads are detached and may still be in a callback (a message past
  // stop_timeout) or wait on their connections, all with the gate in use: the process ends here
  // without unwinding what they share. The mail server takes a connection that closes before
  // its answer as "try again later"; the store's records are committed as they are written.
  std::fflush(nullptr);
  std::_Exit(status);
}

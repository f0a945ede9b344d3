// kvtgate: the mail gateway daemon. Reads its settings, opens the milter socket, gives up root,
// then serves the mail server until told to stop, and lets the messages in hand finish.

#include <malloc.h>
#include <pthread.h>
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

#ifndef KVTGATE_CONFIG_PATH
#define KVTGATE_CONFIG_PATH "/etc/kvtgate/kvtgate.conf"
#endif

namespace {

using kvt::gate::LogLevel;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// SIGUSR1 re-reads the address book. The signal is blocked in every thread (they all start
// after main blocked it) and taken here, so no message is cut short: the book is read whole,
// then swapped in; a decision in hand finishes with the directory it began with.
class ReloadOnSignal {
 public:
  explicit ReloadOnSignal(kvt::gate::Gate& gate) : thread_([this, &gate] { Run(gate); }) {}
  ~ReloadOnSignal() {
    stopping_ = true;
    pthread_kill(thread_.native_handle(), SIGUSR1);
    thread_.join();
  }

 private:
  void Run(kvt::gate::Gate& gate) {
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGUSR1);
    for (;;) {
      int signal = 0;
      if (sigwait(&wanted, &signal) != 0 || stopping_) return;
      kvt::gate::ReloadDirectory(gate);
    }
  }
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

int Fail(kvt::gate::Gate& gate, const std::string& what) {
  gate.log->Write(LogLevel::kError, "cannot start: " + what);
  return kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked in every thread from the start: SIGUSR1 is taken by the reload thread, the stop
  // signals by libmilter's own signal thread. A thread that left them open would die of them.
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
  if (commandLine->checkOnly) {
    const std::string text = kvt::gate::Describe(commandLine->config);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (const auto problem = kvt::gate::ReinjectedStore::Check(commandLine->config.store)) {
      std::fprintf(stderr, "kvtgate: %s: scheduling mail would be deferred until it is mended\n",
                   problem->c_str());
      return kExitFailure;
    }
    return 0;
  }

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

  int status = 0;
  {
    ReloadOnSignal reloader(gate);
    gate.log->Write(LogLevel::kOutcome, "listening on " + gate.config.listen +
                                            (gate.config.observe ? " (observe mode)" : "") +
                                            ", reinjecting to " + gate.config.reinject);
    status = smfi_main() == MI_SUCCESS ? 0 : kExitFailure;
    std::lock_guard lock(gate.inHandMutex);
    if (gate.inHand > 0) {
      gate.log->Write(LogLevel::kOutcome,
                      "stopping: waiting for " + std::to_string(gate.inHand) + " messages in hand");
    }
  }
  const int left = kvt::gate::WaitForMessagesInHand(gate, gate.config.stopTimeoutSeconds);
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

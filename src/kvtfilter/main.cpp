// kvtfilter: the gateway as Postfix's after-queue content filter. A resident daemon that holds
// the address book and the record, so that a message costs no start-up: kvtfilter-deliver, run
// by pipe(8) for each message Postfix selected, hands it over this daemon's Unix socket. Reads
// kvtgate.conf (listen must name a unix: socket), opens the socket, gives up root, serves until
// SIGTERM or SIGINT, then lets the messages in hand finish; SIGUSR1 re-reads the address book.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gateway/route.h"
#include "kvtfilter/filter_listener.h"
#include "kvtfilter/filter_service.h"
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
// As many messages at once as the pipe service's process limit in master.cf; more wait in
// the socket's backlog.
constexpr int kWorkers = 20;

int Fail(kvt::gate::Gate& gate, const std::string& what) {
  gate.log->Write(LogLevel::kError, "cannot start: " + what);
  return kExitFailure;
}

std::string SocketPath(const std::string& listen) {
  for (const std::string prefix : {"unix:", "local:"}) {
    if (listen.rfind(prefix, 0) == 0) return listen.substr(prefix.size());
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t taken;
  sigemptyset(&taken);
  for (const int signal : {SIGUSR1, SIGHUP, SIGTERM, SIGINT}) sigaddset(&taken, signal);
  pthread_sigmask(SIG_BLOCK, &taken, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::string error;
  const auto commandLine = kvt::gate::ParseCommandLine(
      std::vector<std::string>(argv + 1, argv + argc), KVTGATE_CONFIG_PATH, error);
  if (!commandLine) {
    std::fprintf(stderr, "kvtfilter: %s\n", error.c_str());
    return kExitUsage;
  }
  if (commandLine->help) {
    std::puts("usage: kvtfilter [--config FILE] [the settings of kvtgate.conf as --name VALUE]\n"
              "Serves kvtfilter-deliver, which Postfix's pipe(8) runs for each message its\n"
              "mime_header_checks select, on the unix: socket of the setting listen.");
    return 0;
  }

  kvt::gate::Gate gate;
  gate.config = commandLine->config;
  gate.settings = kvt::gate::ToGatewaySettings(gate.config);
  gate.reinjection = {gate.config.reinject, gate.config.reinjectTimeoutSeconds};
  gate.log = std::make_unique<kvt::gate::GateLog>(gate.config.logTarget, gate.config.logLevel);
  const std::string path = SocketPath(gate.config.listen);
  if (path.empty()) {
    return Fail(gate, "listen = " + gate.config.listen + ": the filter listens on a unix: socket");
  }
  if (commandLine->checkOnly) {
    const std::string text = kvt::gate::Describe(gate.config);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (const auto problem = kvt::gate::ReinjectedStore::Check(gate.config.store)) {
      std::fprintf(stderr, "kvtfilter: %s: scheduling mail would be deferred until it is mended\n",
                   problem->c_str());
      return kExitFailure;
    }
    return 0;
  }
  if (!kvt::gate::PrepareReinjection(error)) return Fail(gate, error);

  umask(0007);  // the socket: its owner and group (the pipe service's user joins the group)
  auto listening = kvt::filter::ListeningSocket::Open(path, error);
  if (!listening) return Fail(gate, error);
  if (!kvt::gate::HandSocketTo(gate.config.listen, gate.config.user, error) ||
      !kvt::gate::DropPrivileges(gate.config.user, error)) {
    return Fail(gate, error);
  }
  umask(0077);  // the store holds mail addresses: its owner only
  if (gate.Store(error) == nullptr) {
    gate.log->Write(LogLevel::kError, error + "; scheduling mail is answered \"try again later\" "
                                              "until it can be used");
  }
  if (auto why = kvt::gate::PrepareDecisions(gate)) return Fail(gate, *why);

  const int signals = signalfd(-1, &taken, SFD_CLOEXEC);
  if (signals < 0) return Fail(gate, "signalfd failed");
  int left = 0;
  {
    kvt::filter::Workers workers(kWorkers, gate.config.milterTimeoutSeconds,
                                 [&gate](const kvt::filter::FilterRequest& request) {
                                   return kvt::filter::Serve(gate, request);
                                 });
    gate.log->Write(LogLevel::kOutcome, "listening on " + gate.config.listen +
                                            (gate.config.observe ? " (observe mode)" : "") +
                                            ", reinjecting to " + gate.config.reinject);
    for (bool stopping = false; !stopping;) {
      pollfd ready[2] = {{listening->fd(), POLLIN, 0}, {signals, POLLIN, 0}};
      if (poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (ready[1].revents & POLLIN) {
        signalfd_siginfo signal{};
        if (read(signals, &signal, sizeof signal) != sizeof signal) continue;
        if (signal.ssi_signo == SIGUSR1) {
          kvt::gate::ReloadDirectory(gate);
        } else if (signal.ssi_signo != SIGHUP) {
          stopping = true;
        }
      }
      if (!stopping && (ready[0].revents & POLLIN)) {
        const int connection = accept4(listening->fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) workers.Take(connection);
      }
    }
    // New clients find no socket and exit "try again later"; the messages in hand finish.
    listening.reset();
    unlink(path.c_str());
    left = workers.Drain(gate.config.stopTimeoutSeconds);
    if (left > 0) {
      gate.log->Write(LogLevel::kError, "stopped with " + std::to_string(left) +
                                            " messages in hand: Postfix retries them");
      std::fflush(nullptr);
      std::_Exit(kExitFailure);  // the workers are still in those messages
    }
  }
  close(signals);
  gate.log->Write(LogLevel::kOutcome, "stopped");
  return 0;
}

#include "kvtgate/signal_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

namespace kvt::gate {
namespace {

constexpr std::array kTaken{SIGUSR1, SIGTERM, SIGHUP, SIGINT};

// Where the handler tells the loop which signal came: a handler can reach nothing else.
int signalWriteEnd = -1;

void OnSignal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  (void)!write(signalWriteEnd, &byte, 1);
  errno = saved;
}

}  // namespace

void ServeSignals(const SignalHandlers& handlers, ServiceNotifier& notifier,
                  const std::function<bool()>& finished) {
  // The signals are open in this thread alone, with a handler: a thread that has a signal open
  // always wants it, and the kernel gives a signal sent to the process to its main thread first
  // when it wants it, so libmilter's own signal thread, which waits for the stop signals too,
  // never takes one while this loop runs.
  int ends[2] = {-1, -1};
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  signalWriteEnd = ends[1];
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigset_t taken;
  sigemptyset(&taken);
  for (const int signal : kTaken) {
    sigaction(signal, &action, nullptr);
    sigaddset(&taken, signal);
  }
  pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);

  // Half the watchdog's interval between signs of life, and never more than a second between
  // looks at whether the milter ended.
  std::chrono::milliseconds wait = std::chrono::seconds(1);
  const auto interval = notifier.WatchdogInterval();
  if (interval) {
    wait = std::max(std::chrono::milliseconds(1),
                    std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(*interval / 2)));
  }
  bool stopped = false;
  while (!finished()) {
    if (interval) notifier.Alive();
    pollfd ready{ends[0], POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(wait.count())) <= 0) continue;
    unsigned char signals[16];
    const ssize_t got = read(ends[0], signals, sizeof signals);
    for (ssize_t i = 0; i < got; ++i) {
      if (signals[i] == SIGUSR1) {
        if (handlers.reload) handlers.reload();
      } else if (!stopped) {
        stopped = true;
        if (handlers.stop) handlers.stop();
      }
    }
  }
  pthread_sigmask(SIG_BLOCK, &taken, nullptr);
}

}  // namespace kvt::gate

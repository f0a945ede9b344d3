#pragma once

// The milter: libmilter's callbacks, which collect each message, ask the gateway's decision at
// its end and carry it out. libmilter calls them from one thread per connection; what they
// share (settings, log, store, the count of messages in hand) is the one Gate below, set up
// before the milter starts and kept until it has stopped.
//
// Failure mapping: a message the decision refuses goes on as it came (with a log line); a
// failure of the gateway itself (no memory, an exception) answers "try again later", so that
// the mail server keeps the message. So does a message that needs a store that cannot be used
// (corrupt, locked, unreadable): plain mail flows meanwhile, and the file is left as it is for
// the administrator.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <libmilter/mfapi.h>

#include "conversion_context/directory.h"
#include "gateway/route.h"
#include "kvtgate/gate_config.h"
#include "kvtgate/gate_log.h"
#include "kvtgate/gate_metrics.h"
#include "kvtgate/reinjected_store.h"
#include "kvtgate/reinjection.h"

namespace kvt::gate {

struct Gate {
  GateConfig config;
  gateway::GatewaySettings settings;
  // The address book as a directory; SIGUSR1 swaps in a new one, and a decision keeps the one
  // it loaded until it ends.
  std::atomic<std::shared_ptr<const Directory>> directory;
  ReinjectionTarget reinjection;
  std::unique_ptr<GateLog> log;
  std::unique_ptr<GateMetrics> metrics;  // null when metrics_listen is unset

  // The record of reinjected messages; opened at start, or, when it could not be then, by the
  // first message that needs it. Once open it stays.
  ReinjectedStore* Store(std::string& error);
  std::mutex storeMutex;
  std::unique_ptr<ReinjectedStore> store;

  // Messages between MAIL FROM and their end or abort: a stop waits for them.
  std::mutex inHandMutex;
  std::condition_variable inHandChanged;
  int inHand = 0;
  // Messages decided whose answer libmilter may not have written yet (it writes it after the
  // callback returns): a stop gives them a moment before the process ends.
  int answersPending = 0;
  // Set when a stop begins: a message that starts after it is answered "try again later".
  std::atomic<bool> stopping{false};
};

// The callbacks, for smfi_register. gate must outlive smfi_main.
smfiDesc MilterDescription(Gate& gate);

// From now on new messages are answered "try again later"; those in hand go on.
void BeginStop(Gate& gate);

// Begins the stop, logs the messages in hand and waits for them up to timeoutSeconds; the
// count left.
int FinishMessagesInHand(Gate& gate, int timeoutSeconds);

// Waits until no message is in hand or timeoutSeconds passed; the count left.
int WaitForMessagesInHand(Gate& gate, int timeoutSeconds);

}  // namespace kvt::gate

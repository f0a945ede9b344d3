#include "kvtgate/milter_filter.h"

#include "kvtgate/gate_context.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include "kvtgate/message_in_progress.h"
#include "kvtgate/gate_context.h"
#include "kvtgate/message_report.h"
#include "kvtgate/outcome_line.h"
#include "kvtgate/outcome_reason.h"
#include "kvtgate/unfinished_claims.h"
#include "kvtgate/split_delivery.h"

namespace kvt::gate {
namespace {

// The one Gate of the process: libmilter's callbacks carry no pointer of their own.
Gate* theGate = nullptr;

// What one connection from the mail server holds: its client and the message in hand.
struct Connection {
  std::string clientAddress;
  std::string daemonName;  // {daemon_name}: which of the mail server's paths the mail came by
  bool leadingSpace = false;  // header values come with the blank after the colon
  // The steps the mail server sends without waiting for an answer (SMFIP_NR_*): a failure in
  // one of them is kept and answered at the end of the headers.
  unsigned long noReply = 0;
  bool failed = false;
  bool startedAfterStop = false;  // answered "try again later" at the end of its headers
  bool counted = false;           // in the messages in hand that a stop waits for
  std::unique_ptr<MessageInProgress> message;
  // The message is decided, but libmilter writes the answer (and the recipients taken off)
  // only after the callback returns: counted until the connection's next callback or its close.
  bool answerPending = false;
};

Connection& ConnectionOf(SMFICTX* ctx) {
  auto* connection = static_cast<Connection*>(smfi_getpriv(ctx));
  if (connection == nullptr) {
    auto created = std::make_unique<Connection>();
    connection = created.get();
    smfi_setpriv(ctx, created.release());  // owned by the context until the connection closes
  }
  return *connection;
}

std::string ClientAddress(const sockaddr* address) {
  if (address == nullptr) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
  }
  return text;
}

std::string Macro(SMFICTX* ctx, const char* name) {
  const char* value = smfi_getsymval(ctx, const_cast<char*>(name));
  return value != nullptr ? value : "";
}

std::string QueueId(SMFICTX* ctx) {
  return Macro(ctx, "i");
}

// The answer to the last message has reached the mail server: libmilter calls back on a
// connection only after writing its answer to the callback before.
void AnswerDelivered(Connection& connection) {
  if (!connection.answerPending) return;
  connection.answerPending = false;
  {
    std::lock_guard lock(theGate->inHandMutex);
    --theGate->answersPending;
  }
  theGate->inHandChanged.notify_all();
}

void BeginMessage(Connection& connection) {
  if (connection.message) return;
  AnswerDelivered(connection);
  connection.message = std::make_unique<MessageInProgress>(
      theGate->config.maxMessageBytes, gateway::GatewayMarkName(theGate->settings));
  connection.message->SetClientAddress(connection.clientAddress);
  connection.message->SetDaemonName(connection.daemonName);
  if (connection.startedAfterStop) return;  // answered at once: nothing for a stop to wait for
  connection.counted = true;
  std::lock_guard lock(theGate->inHandMutex);
  ++theGate->inHand;
}

// A message held past this size gives its memory back to the system when it ends: glibc keeps
// what a thread's arena freed, so that three large messages at once would leave the daemon as
// large as they made it.
constexpr std::size_t kTrimAfterBytes = std::size_t{1} << 20;

void EndMessage(Connection& connection) {
  if (!connection.message) return;
  const bool large = connection.message->Text().size() > kTrimAfterBytes;
  connection.message.reset();
  if (large) malloc_trim(0);
  connection.answerPending = true;
  {
    std::lock_guard lock(theGate->inHandMutex);
    if (connection.counted) --theGate->inHand;
    ++theGate->answersPending;
  }
  connection.counted = false;
  theGate->inHandChanged.notify_all();
}

// Runs one callback; a failure of the gateway itself asks the mail server to try again later,
// at once or, for a step it does not wait on (noReplyStep), at the end of the headers.
template <typename Body>
sfsistat Guarded(SMFICTX* ctx, const char* step, Body body, unsigned long noReplyStep = 0) {
  Connection* connection = nullptr;
  std::string what = std::string("failed in ") + step;
  try {
    connection = &ConnectionOf(ctx);
    AnswerDelivered(*connection);
    const sfsistat status = body(*connection);
    if (status == SMFIS_CONTINUE && (connection->noReply & noReplyStep) != 0) return SMFIS_NOREPLY;
    return status;
  } catch (const std::exception& e) {
    what += std::string(": ") + e.what();
  } catch (...) {
  }
  const MessageReport report{QueueId(ctx), "deferred", "gateway-failure",
                             what + ": message deferred"};
  if (connection != nullptr && (connection->noReply & noReplyStep) != 0) {
    // Counted once, when the end of the headers answers for it.
    theGate->log->Write(LogLevel::kError, ReportLine(report));
    connection->failed = true;
    return SMFIS_NOREPLY;
  }
  Report(*theGate, LogLevel::kError, report);
  return SMFIS_TEMPFAIL;
}

// The steps answered without a round trip: every one before the end of the headers, which is
// where the gateway first has something to say.
constexpr unsigned long kNoReplySteps = SMFIP_NR_CONN | SMFIP_NR_MAIL | SMFIP_NR_RCPT | SMFIP_NR_HDR;

// Over TCP every step is sent and answered: what the mail server writes without waiting for an
// answer (the macros of a skipped DATA step, a step it need not wait on) holds its next write
// back, by Nagle's algorithm on its side, until this side's delayed ACK (about 40 ms a message),
// while an answer carries the ACK at once. libmilter gives no access to its sockets, and the
// mail server's are its own.
bool OverTcp(const std::string& listen) {
  return listen.rfind("inet:", 0) == 0 || listen.rfind("inet6:", 0) == 0;
}

sfsistat OnNegotiate(SMFICTX* ctx, unsigned long actions, unsigned long steps, unsigned long,
                     unsigned long, unsigned long* wantActions, unsigned long* wantSteps,
                     unsigned long* reserved1, unsigned long* reserved2) {
  return Guarded(ctx, "negotiate", [&](Connection& connection) -> sfsistat {
    if ((actions & SMFIF_DELRCPT) == 0) return SMFIS_REJECT;  // cannot split without it
    *wantActions = SMFIF_DELRCPT;
    // Only the steps the decision reads are sent, header values as they were written, and the
    // mail server does not wait for an answer before the end of the headers.
    const unsigned long skipped = OverTcp(theGate->config.listen) ? 0 : SMFIP_NODATA | kNoReplySteps;
    *wantSteps = steps & (SMFIP_NOHELO | SMFIP_NOUNKNOWN | SMFIP_HDR_LEADSPC | skipped);
    connection.leadingSpace = (*wantSteps & SMFIP_HDR_LEADSPC) != 0;
    connection.noReply = *wantSteps & kNoReplySteps;
    *reserved1 = 0;
    *reserved2 = 0;
    return SMFIS_CONTINUE;
  });
}

sfsistat OnConnect(SMFICTX* ctx, char*, _SOCK_ADDR* address) {
  return Guarded(ctx, "connect", [&](Connection& connection) {
    connection.clientAddress = ClientAddress(address);
    connection.daemonName = Macro(ctx, "{daemon_name}");
    return SMFIS_CONTINUE;
  }, SMFIP_NR_CONN);
}

sfsistat OnMailFrom(SMFICTX* ctx, char** argv) {
  return Guarded(ctx, "MAIL FROM", [&](Connection& connection) {
    EndMessage(connection);
    connection.startedAfterStop = theGate->stopping;
    BeginMessage(connection);
    connection.failed = false;
    connection.message->SetSender(argv != nullptr && argv[0] != nullptr ? argv[0] : "");
    connection.message->SetSaslLogin(Macro(ctx, "{auth_authen}"));
    return SMFIS_CONTINUE;
  }, SMFIP_NR_MAIL);
}

sfsistat OnRecipient(SMFICTX* ctx, char** argv) {
  return Guarded(ctx, "RCPT TO", [&](Connection& connection) {
    if (argv != nullptr && argv[0] != nullptr) {
      BeginMessage(connection);
      connection.message->AddRecipient(argv[0]);
    }
    return SMFIS_CONTINUE;
  }, SMFIP_NR_RCPT);
}

sfsistat OnHeader(SMFICTX* ctx, char* name, char* value) {
  return Guarded(ctx, "header", [&](Connection& connection) {
    BeginMessage(connection);
    const std::string_view text = value != nullptr ? value : "";
    if (connection.leadingSpace) {
      connection.message->AddHeader(name, text);
    } else {
      connection.message->AddHeader(name, std::string(" ").append(text));
    }
    return SMFIS_CONTINUE;
  }, SMFIP_NR_HDR);
}

sfsistat OnEndOfHeaders(SMFICTX* ctx) {
  return Guarded(ctx, "end of headers", [&](Connection& connection) {
    if (connection.failed) {
      Report(*theGate, LogLevel::kError,
             {QueueId(ctx), "deferred", "gateway-failure",
              "a step of the message failed: message deferred"});
      EndMessage(connection);
      return SMFIS_TEMPFAIL;
    }
    BeginMessage(connection);
    if (connection.startedAfterStop) {
      Report(*theGate, LogLevel::kOutcome,
             {QueueId(ctx), "deferred", "stopping", "try again later: the gateway is stopping"});
      EndMessage(connection);
      return SMFIS_TEMPFAIL;
    }
    BeginMessage(connection);
    MessageInProgress& message = *connection.message;
    message.EndHeaders();
    if (!message.HeadersRuleOutConversion()) return SMFIS_CONTINUE;
    // The body is never sent: the decision cannot change anything for this message.
    message.SetQueueId(QueueId(ctx));
    const bool before = message.CarriesConvertedHeader();
    Report(*theGate, LogLevel::kOutcome,
           {message.Envelope().queueId, "as_it_came",
            before ? "own-mark" : "not-scheduling",
            before ? "passed on as it came: converted by this gateway before"
                   : "passed on as it came: nothing to convert"});
    EndMessage(connection);
    return SMFIS_ACCEPT;
  });
}

sfsistat OnBody(SMFICTX* ctx, unsigned char* bytes, size_t length) {
  return Guarded(ctx, "body", [&](Connection& connection) {
    BeginMessage(connection);
    MessageInProgress& message = *connection.message;
    if (message.AppendBody({reinterpret_cast<const char*>(bytes), length})) return SMFIS_CONTINUE;
    message.SetQueueId(QueueId(ctx));
    const std::string line = "passed on as it came: the message is larger than " +
                             std::to_string(theGate->config.maxMessageBytes) + " bytes";
    Report(*theGate, LogLevel::kOutcome,
           {message.Envelope().queueId, "as_it_came", "too_large", line});
    EndMessage(connection);
    return SMFIS_ACCEPT;
  });
}

// The one line of a decided message, with its counts in the metrics.
void ReportDecision(const MessageInProgress& message, const gateway::RouteOutcome& outcome,
                    const SplitResult& result, const std::string& line) {
  std::string outcomeName = result.reinjected > 0 ? "converted" : "as_it_came";
  std::string reason = ReasonCodeOf(outcome);
  if (result.verdict == Verdict::kTempfail) {
    outcomeName = "deferred";
    reason = result.deferredFor;
  }
  Report(*theGate, result.verdict == Verdict::kTempfail ? LogLevel::kError : LogLevel::kOutcome,
         {message.Envelope().queueId, outcomeName, reason, line});
  if (!theGate->metrics) return;
  for (std::size_t i = 0; i < result.refused; ++i) theGate->metrics->CountReinjectionFailure();
  if (result.reinjected > 0) {
    for (const Conversion& conversion : ConversionsOf(outcome)) {
      theGate->metrics->CountConversion(conversion.method, conversion.direction);
    }
  }
  theGate->metrics->SetRecordBytes(StoreBytes(theGate->config.store));
}

sfsistat OnEndOfMessage(SMFICTX* ctx) {
  return Guarded(ctx, "end of message", [&](Connection& connection) {
    BeginMessage(connection);
    MessageInProgress& message = *connection.message;
    message.SetQueueId(QueueId(ctx));
    const auto decisionStart = std::chrono::steady_clock::now();
    const gateway::RouteOutcome outcome = gateway::Route(
        message.Text(), message.Envelope(), theGate->settings, DecisionContext(*theGate));
    if (theGate->metrics) {
      theGate->metrics->ObserveDecision(std::chrono::steady_clock::now() - decisionStart);
    }
    for (const auto& line : outcome.log) theGate->log->Write(LogLevel::kStep, line);
    ReinjectedStore* store = nullptr;
    std::string storeError;
    const bool converted = std::any_of(outcome.deliveries.begin(), outcome.deliveries.end(),
                                       [](const auto& delivery) { return delivery.converted; });
    if (!outcome.retryLater && converted) store = theGate->Store(storeError);
    if (outcome.retryLater || (converted && store == nullptr)) {
      Report(*theGate, LogLevel::kError,
             {message.Envelope().queueId, "deferred", ReasonCodeOf(outcome, true),
              RetryLine(outcome, storeError) + " (message deferred)"});
      EndMessage(connection);
      return SMFIS_TEMPFAIL;
    }

    MailServerActions actions;
    actions.reinject = [&](const std::vector<std::string>& recipients, std::string_view text) {
      return Submit(theGate->reinjection, message.Envelope().sender, recipients, text);
    };
    actions.removeRecipient = [&](const std::string& recipient) {
      return smfi_delrcpt(ctx, const_cast<char*>(recipient.c_str())) == MI_SUCCESS;
    };
    const SplitResult result = CarryOut(message, outcome, store, actions, ClaimLease(theGate->config));
    ReportDecision(message, outcome, result, OutcomeLine(result.summary, outcome));
    EndMessage(connection);
    switch (result.verdict) {
      case Verdict::kDiscard: return SMFIS_DISCARD;
      case Verdict::kTempfail: return SMFIS_TEMPFAIL;
      case Verdict::kAccept: break;
    }
    return SMFIS_CONTINUE;
  });
}

sfsistat OnAbort(SMFICTX* ctx) {
  return Guarded(ctx, "abort", [&](Connection& connection) {
    EndMessage(connection);
    return SMFIS_CONTINUE;
  });
}

sfsistat OnClose(SMFICTX* ctx) {
  std::unique_ptr<Connection> connection(static_cast<Connection*>(smfi_getpriv(ctx)));
  smfi_setpriv(ctx, nullptr);
  if (connection) {
    EndMessage(*connection);
    AnswerDelivered(*connection);
  }
  return SMFIS_CONTINUE;
}

}  // namespace

ReinjectedStore* Gate::Store(std::string& error) {
  std::lock_guard lock(storeMutex);
  if (!store) {
    store = ReinjectedStore::Open(config.store, error, config.keepRecordsDays);
    if (!store) {
      error = "the store cannot be used: " + error;
    } else {
      LogUnfinishedClaims(*store, *log);
    }
  }
  return store.get();
}

smfiDesc MilterDescription(Gate& gate) {
  theGate = &gate;
  smfiDesc description{};
  description.xxfi_name = const_cast<char*>("kvtgate");
  description.xxfi_version = SMFI_VERSION;
  description.xxfi_flags = SMFIF_DELRCPT;
  description.xxfi_connect = OnConnect;
  description.xxfi_envfrom = OnMailFrom;
  description.xxfi_envrcpt = OnRecipient;
  description.xxfi_header = OnHeader;
  description.xxfi_eoh = OnEndOfHeaders;
  description.xxfi_body = OnBody;
  description.xxfi_eom = OnEndOfMessage;
  description.xxfi_abort = OnAbort;
  description.xxfi_close = OnClose;
  description.xxfi_negotiate = OnNegotiate;
  return description;
}

void BeginStop(Gate& gate) { gate.stopping = true; }

int FinishMessagesInHand(Gate& gate, int timeoutSeconds) {
  BeginStop(gate);
  {
    std::lock_guard lock(gate.inHandMutex);
    if (gate.inHand > 0) {
      gate.log->Write(LogLevel::kOutcome,
                      "stopping: waiting for " + std::to_string(gate.inHand) + " messages in hand");
    }
  }
  return WaitForMessagesInHand(gate, timeoutSeconds);
}

int WaitForMessagesInHand(Gate& gate, int timeoutSeconds) {
  std::unique_lock lock(gate.inHandMutex);
  gate.inHandChanged.wait_for(lock, std::chrono::seconds(timeoutSeconds),
                              [&] { return gate.inHand == 0; });
  // Answers are written as soon as their callbacks return; a connection may stay open long
  // after, so the wait for its next callback or close is short.
  gate.inHandChanged.wait_for(lock, std::chrono::seconds(2),
                              [&] { return gate.answersPending == 0; });
  return gate.inHand;
}

}  // namespace kvt::gate

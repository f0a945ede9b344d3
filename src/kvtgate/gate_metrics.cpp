/*
 * Builds one Prometheus registry with five metrics and serves it over HTTP through an Exposer.
 * Serve checks that the address is a loopback one, binds, and registers the registry. The Count,
 * Observe and Set methods then update metrics through references held in Families. Families owns
 * both the registry and the exposer, so the references stay valid as long as the GateMetrics.
 */
#include "kvtgate/gate_metrics.h"

#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <exception>

#include "gateway/listen_address.h"

namespace kvt::gate {

// Members are initialised in declaration order, so the registry exists before each family below
// calls Register(*registry).
struct GateMetrics::Families {
  std::shared_ptr<prometheus::Registry> registry = std::make_shared<prometheus::Registry>();
  prometheus::Family<prometheus::Counter>& messages =
      prometheus::BuildCounter()
          .Name("kvtgate_messages_total")
          .Help("Messages decided, by outcome and reason code")
          .Register(*registry);
  prometheus::Family<prometheus::Counter>& conversions =
      prometheus::BuildCounter()
          .Name("kvtgate_conversions_total")
          .Help("Conversions made, by iTIP method and direction")
          .Register(*registry);
  // Add({}) creates the single unlabelled series up front, whereas messages and conversions create
  // one series per label pair at their first count.
  prometheus::Histogram& decisionSeconds =
      prometheus::BuildHistogram()
          .Name("kvtgate_decision_seconds")
          .Help("Time from the end of a message to its decision")
          .Register(*registry)
          .Add({}, prometheus::Histogram::BucketBoundaries{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                           0.1, 0.25, 0.5, 1, 2.5, 5});
  prometheus::Counter& reinjectionFailures =
      prometheus::BuildCounter()
          .Name("kvtgate_reinjection_failures_total")
          .Help("Converted messages the reinjection server did not accept")
          .Register(*registry)
          .Add({});
  prometheus::Gauge& recordBytes =
      prometheus::BuildGauge()
          .Name("kvtgate_record_bytes")
          .Help("Size of the store file that records reinjected messages")
          .Register(*registry)
          .Add({});
  std::unique_ptr<prometheus::Exposer> exposer;
};

std::unique_ptr<GateMetrics> GateMetrics::Serve(const std::string& listen, std::string& error) {
  if (!ValidLoopbackAddress(listen)) {
    error = "metrics_listen = " + listen + ": not a loopback HOST:PORT";
    return nullptr;
  }
  auto families = std::make_unique<Families>();
  try {
    // The Exposer's constructor throws when it cannot bind; the second argument is its number of
    // worker threads.
    families->exposer = std::make_unique<prometheus::Exposer>(listen, 2);
  } catch (const std::exception& e) {
    error = "metrics_listen = " + listen + ": cannot listen: " + e.what();
    return nullptr;
  }
  families->exposer->RegisterCollectable(families->registry);
  // Uses new rather than make_unique because the constructor is private.
  return std::unique_ptr<GateMetrics>(new GateMetrics(std::move(families)));
}

GateMetrics::GateMetrics(std::unique_ptr<Families> families) : families_(std::move(families)) {}
GateMetrics::~GateMetrics() = default;

void GateMetrics::CountMessage(std::string_view outcome, std::string_view reason) {
  // Add with labels already seen returns the existing series, so every message with the same
  // outcome and reason increments one counter.
  families_->messages.Add({{"outcome", std::string(outcome)}, {"reason", std::string(reason)}})
      .Increment();
}

void GateMetrics::CountConversion(std::string_view method, std::string_view direction) {
  families_->conversions
      .Add({{"method", std::string(method)}, {"direction", std::string(direction)}})
      .Increment();
}

void GateMetrics::ObserveDecision(std::chrono::duration<double> taken) {
  families_->decisionSeconds.Observe(taken.count());
}

void GateMetrics::CountReinjectionFailure() { families_->reinjectionFailures.Increment(); }

void GateMetrics::SetRecordBytes(std::uint64_t bytes) {
  families_->recordBytes.Set(static_cast<double>(bytes));
}

}  // namespace kvt::gate

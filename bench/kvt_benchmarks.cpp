// Reading and writing KVT text of invitations with 10, 1,000 and 10,000 attendee fields (about
// 1 KB to 1 MB): each must cost the same per byte, as reading and writing are linear in the text.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench_inputs.h"
#include "kvt_format/decomposed_message.h"
#include "kvt_format/kvt_reader.h"
#include "kvt_format/kvt_writer.h"

namespace {

// Each iteration parses the invitation text with range(0) attendee fields and then releases the
// message, so the release is timed too and memory does not grow from one iteration to the next.
void BM_Read(benchmark::State& state) {
  const std::string text = bench::InvitationText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    kvt::MessagePtr message = kvt::KvtDecomposeKvt(text);
    if (!message) {
      state.SkipWithError("the text was refused");
      break;
    }
    benchmark::DoNotOptimize(message.get());
    kvt::ReleaseDecomposedMessage(message);
  }
  // Bytes per second come from the fixed text length times the iterations, so the cost per byte
  // can be compared across 10, 1,000 and 10,000 attendees.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["text_bytes"] = static_cast<double>(text.size());
}

// The message is built once, outside the timing, and written again on every iteration; size keeps
// the last text's length and stays 0 if the first write fails, so no bytes are reported then.
void BM_Write(benchmark::State& state) {
  kvt::MessagePtr message = bench::Invitation(static_cast<int>(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    auto text = kvt::KvtComposeKvt(*message);
    if (!text) {
      state.SkipWithError("the message could not be written");
      break;
    }
    size = text->size();
    benchmark::DoNotOptimize(text->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["text_bytes"] = static_cast<double>(size);
  // Released only after the loop, since every iteration writes this one message.
  kvt::ReleaseDecomposedMessage(message);
}

BENCHMARK(BM_Read)->ArgName("attendees")->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(BM_Write)->ArgName("attendees")->Arg(10)->Arg(1000)->Arg(10000);

}  // namespace

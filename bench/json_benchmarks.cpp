// Reading the JSON that kvtconv takes: a list of 10,000 and of 100,000 objects (the fields of a
// decomposed message for encode, the items of a notice for to-kvt). The time per object must be
// the same at both sizes: the reading is linear in the text.

#include <benchmark/benchmark.h>

#include <string>

#include "bench_inputs.h"
#include "platform/json/bounded_parse.h"
#include "platform/json/note_json.h"
#include "platform/velto_api.h"

namespace {

// {"items": [{"name": "Item1", "type": "text", "value": "..."}, ...]}: a notice's items, and in
// shape the field list of a decomposed message.
std::string ItemList(int64_t count) {
  std::string text = R"({"items": [)";
  for (int64_t i = 0; i < count; ++i) {
    if (i > 0) text += ", ";
    text += R"({"name": "Item)" + std::to_string(i) +
            R"(", "type": "text", "value": "CN=Anna Berg/OU=Sales/O=Acme"})";
  }
  return text + "]}";
}

void BM_ParseJsonObjectList(benchmark::State& state) {
  const std::string text = ItemList(state.range(0));
  for (auto _ : state) {
    auto json = platform::json::ParseBoundedJson<nlohmann::ordered_json>(text);
    benchmark::DoNotOptimize(json.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_NoteFromJson(benchmark::State& state) {
  const auto json = platform::json::ParseBoundedJson<nlohmann::json>(ItemList(state.range(0)));
  bench::ResetForConversions();
  for (auto _ : state) {
    platform::DbHandle database = 0;
    if (platform::CreateDatabase(database) != platform::kOk) {
      state.SkipWithError("no database");
      break;
    }
    benchmark::DoNotOptimize(platform::json::NoteFromJson(json, database));
    state.PauseTiming();
    bench::ResetForConversions();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_ParseJsonObjectList)->ArgName("objects")->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoteFromJson)->ArgName("items")->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMillisecond);

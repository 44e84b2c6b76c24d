// Reading one page message must stay linear in its keys: an object of many keys once took
// seconds per parse. Each run reads the same message with the plain DOM reader (std::map
// objects) as its floor and reports the ratio; the ordered DOM reader the bridge used before
// runs beside it at the sizes it can still afford.
#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/bridge_message.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string many_keys(std::int64_t count) {
  std::string text = R"({"cmd":"list_receipts","args":{"limit":1)";
  for (std::int64_t i = 0; i < count; ++i) text += ",\"key" + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}}";
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ReadPageMessageManyKeys(benchmark::State& state) {
  const std::string text = many_keys(state.range(0));
  double ours = 0;
  double floor = 0;
  for (auto _ : state) {
    const auto reading = Clock::now();
    auto message = tolv::desktop::read_page_message(text);
    const double read_seconds = seconds_since(reading);
    ours += read_seconds;
    benchmark::DoNotOptimize(message);
    const auto flooring = Clock::now();
    auto plain = nlohmann::json::parse(text);
    floor += seconds_since(flooring);
    benchmark::DoNotOptimize(plain);
    state.SetIterationTime(read_seconds);
  }
  state.counters["ms_ours"] = 1000 * ours / static_cast<double>(state.iterations());
  state.counters["ms_floor"] = 1000 * floor / static_cast<double>(state.iterations());
  state.counters["ratio_to_floor"] = ours / floor;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadPageMessageManyKeys)
    ->Arg(10'000)
    ->Arg(40'000)
    ->Arg(80'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The reading before: ordered DOM, arguments written back to text and parsed again.
void BM_OrderedReadTwiceManyKeys(benchmark::State& state) {
  const std::string text = many_keys(state.range(0));
  for (auto _ : state) {
    const auto parsed = nlohmann::ordered_json::parse(text);
    auto again = nlohmann::ordered_json::parse(parsed["args"].dump());
    benchmark::DoNotOptimize(again);
  }
}
BENCHMARK(BM_OrderedReadTwiceManyKeys)
    ->Arg(10'000)
    ->Arg(20'000)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

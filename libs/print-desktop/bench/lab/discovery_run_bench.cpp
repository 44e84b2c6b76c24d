// Time from the start of a discovery run to its first progress report that shows devices, and
// to its final record, on a lab network, beside the fixed windows the run waits through. And
// the same run with a half-dead host among the seeds (it accepts TCP on 631 and 443 and never
// answers) beside the run without it: the time and the connections it adds, beside the bound
// of its three ladders.
// Needs root (private network namespaces); prints why not and exits 0 otherwise.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

#include "print_core/discovery/verify_host.hpp"
#include "print_core/net/runtime.hpp"
#include "print_core/tofu/trust_store.hpp"
#include "print_desktop/discovery/run_discovery.hpp"
#include "tolv_test/discovery_peers.hpp"
#include "tolv_test/host_peers.hpp"
#include "tolv_test/lab.hpp"
#include "tolv_test/lab_network.hpp"
#include "tolv_test/print_peers.hpp"

namespace {

using Clock = std::chrono::steady_clock;

class TimingSink final : public tolv::DiscoveryProgressSink {
 public:
  explicit TimingSink(Clock::time_point start) : start_(start) {}
  void emit_discovery_progress(const tolv::DiscoveryProgress& progress) override {
    std::lock_guard lock(mutex_);
    if (!first_with_devices_ && !progress.devices.empty()) first_with_devices_ = Clock::now() - start_;
    if (!bonjour_ && progress.phase == tolv::kPhaseSourcesDone) bonjour_ = Clock::now() - start_;
  }
  std::optional<Clock::duration> first_with_devices() {
    std::lock_guard lock(mutex_);
    return first_with_devices_;
  }
  std::optional<Clock::duration> bonjour() {
    std::lock_guard lock(mutex_);
    return bonjour_;
  }

 private:
  Clock::time_point start_;
  std::mutex mutex_;
  std::optional<Clock::duration> first_with_devices_;
  std::optional<Clock::duration> bonjour_;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

tolv::Runtime* runtime = nullptr;

void BM_DiscoveryRunOnLab(benchmark::State& state) {
  double first_total = 0;
  double final_total = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto sink = std::make_shared<TimingSink>(start);
    const auto result = runtime->block_on(tolv::run_discovery({"10.231.0.32"}, {}, sink, 1, false));
    const auto total = Clock::now() - start;
    state.SetIterationTime(seconds(total));
    first_total += seconds(sink->first_with_devices().value_or(total));
    final_total += seconds(total);
    benchmark::DoNotOptimize(result.progress.devices.size());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["first_devices_s"] = first_total / n;
  state.counters["final_s"] = final_total / n;
  // The fixed windows of a run: mDNS browse, WS-Discovery listen and Get, the arp bound, the
  // sweep's connect and probe bounds and the late pause.
  state.counters["mdns_window_s"] = 3.0;
  state.counters["wsd_window_s"] = 1.6;
  state.counters["wsd_get_s"] = 1.8;
  state.counters["arp_timeout_s"] = 2.0;
  state.counters["sweep_connect_s"] = 0.35;
  state.counters["sweep_probe_s"] = 1.8;
  state.counters["late_pause_s"] = 0.15;
  state.counters["final_vs_mdns_window"] = final_total / n / 3.0;
}
BENCHMARK(BM_DiscoveryRunOnLab)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr const char* kHalfDead = "10.231.0.40";
const tolv_test::SilentListener* half_dead_listener = nullptr;

// One host ladder of the half-dead host: the port probes, each IPP candidate walk at up to
// n + 13 probe time-outs (n = 18 on 631, 9 on 443), then eSCL on 443.
double half_dead_ladder_s(std::chrono::nanoseconds connect, std::chrono::nanoseconds probe) {
  return std::chrono::duration<double>(connect + (18 + 13) * probe + (9 + 13) * probe + probe).count();
}

// The run with and without the half-dead seed, one after the other in each iteration; the
// iteration time is the run with it. The machine's neighbour entry for the host goes after each
// run with it, so that the next run without it does not find it in the ARP table.
void BM_DiscoveryRunWithHalfDeadSeed(benchmark::State& state) {
  double final_without = 0;
  double final_with = 0;
  double bonjour_without = 0;
  double bonjour_with = 0;
  for (auto _ : state) {
    for (const bool half_dead : {false, true}) {
      std::vector<std::string> seeds = {"10.231.0.32"};
      if (half_dead) seeds.emplace_back(kHalfDead);
      const auto start = Clock::now();
      auto sink = std::make_shared<TimingSink>(start);
      const auto result = runtime->block_on(tolv::run_discovery(seeds, {}, sink, 2, false));
      const auto total = Clock::now() - start;
      benchmark::DoNotOptimize(result.progress.devices.size());
      const double bonjour = seconds(sink->bonjour().value_or(total));
      (half_dead ? final_with : final_without) += seconds(total);
      (half_dead ? bonjour_with : bonjour_without) += bonjour;
      if (half_dead) {
        state.SetIterationTime(seconds(total));
        (void)tolv_test::run_command({"ip", "neigh", "flush", "to", kHalfDead});
      }
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["final_without_s"] = final_without / n;
  state.counters["final_with_s"] = final_with / n;
  state.counters["final_ratio"] = final_with / final_without;
  state.counters["bonjour_without_s"] = bonjour_without / n;
  state.counters["bonjour_with_s"] = bonjour_with / n;
  state.counters["bonjour_ratio"] = bonjour_with / bonjour_without;
  // The seed costs three ladders, one after the other: as a known host, in the sweep (it did
  // not verify) and in the late verification; the other sources run beside the first.
  const double ladders_s = 2 * half_dead_ladder_s(tolv::kKnownConnectTimeout, tolv::kKnownProbeTimeout) +
                           half_dead_ladder_s(tolv::kSweepConnectTimeout, tolv::kSweepProbeTimeout);
  state.counters["added_s"] = (final_with - final_without) / n;
  state.counters["added_bound_s"] = ladders_s;
  state.counters["added_vs_bound"] = (final_with - final_without) / n / ladders_s;
  // Each ladder: on 631 the port probe, 18 candidates, the reachability connect and 3 slower
  // tries; on 443 the same with 9 candidates, then eSCL.
  state.counters["connects"] =
      static_cast<double>(half_dead_listener->accepted(631) + half_dead_listener->accepted(443)) / n;
  state.counters["connects_bound"] = 3 * ((1 + 18 + 1 + 3) + (1 + 9 + 1 + 3 + 1));
}
BENCHMARK(BM_DiscoveryRunWithHalfDeadSeed)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const std::string reason = tolv_test::enter_private_lab();
  if (!reason.empty()) {
    std::printf("discovery_run_bench: lab unavailable (%s); nothing measured\n", reason.c_str());
    return 0;
  }
  tolv_test::LabNetwork net;
  tolv_test::TempDir dir("tolv-discovery-bench");
  std::string error;
  std::vector<std::unique_ptr<tolv_test::IppEvePrinter>> printers;
  for (const auto& [name, address] :
       {std::pair{"mfp", "10.231.0.11"}, std::pair{"known-printer", "10.231.0.32"}}) {
    auto& host = net.add_host(name, address);
    tolv_test::IppEvePrinterOptions options;
    options.name = name;
    options.port = 631;
    options.host = &host;
    printers.push_back(tolv_test::IppEvePrinter::start(dir.path() / name, options, error));
    if (!printers.back()) {
      std::printf("discovery_run_bench: %s\n", error.c_str());
      return 1;
    }
  }
  auto mdns = tolv_test::start_avahi(net.host("mfp"), {{"Bench MFP", "_ipp._tcp", 631, {"rp=ipp/print"}},
                                                       {"Bench MFP", "_pdl-datastream._tcp", 9100, {}}});
  auto& wsd = net.add_host("wsd-mfp", "10.231.0.21");
  const std::string wsd_error = tolv_test::start_wsd_responder(
      wsd,
      {"--metadata", std::string(TOLV_SOURCE_DIR) +
                         "/libs/print-core/tests/data/wsd/kyocera-ecosys-m2040dn-getresponse-metadata.xml"});
  auto sink = tolv_test::start_socket_sink(net.add_host("raw-printer", "10.231.0.31"));
  const auto listener = tolv_test::start_silent_listener(net.add_host("half-dead", kHalfDead), {631, 443});
  half_dead_listener = &listener;
  if (!mdns.error.empty() || !wsd_error.empty() || !sink.error.empty() || !listener.error.empty()) {
    std::printf("discovery_run_bench: peers did not start: %s %s %s %s\n", mdns.error.c_str(),
                wsd_error.c_str(), sink.error.c_str(), listener.error.c_str());
    return 1;
  }
  auto store = tolv::tofu_store_new(dir.path() / "trust");
  if (store) tolv::register_tofu_store(*store);
  tolv::Runtime owned;
  runtime = &owned;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  runtime = nullptr;
  return 0;
}

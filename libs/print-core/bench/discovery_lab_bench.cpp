// Wall time of host verification and of the /24 sweep against real peers on the lab network,
// each beside the bound that the callers' concurrency and time-outs imply. Needs root (the
// lab's network namespaces); elsewhere it says why and runs nothing.
//
//   print_core_discovery_lab_bench --benchmark_counters_tabular=true
//
// Bounds (connect time-out ct, probe time-out pt, SNMP wait 1 s):
//   silent host              ct                        (only the six port probes, at once)
//   refusing host            ct                        (refusals come sooner)
//   raw port, no SNMP agent  ct + 1 s
//   eSCL on port 80          ct + pt + 1 s
//   IPPS printer on 631      ct + pt + pt + 1 s        (the first candidate answers, then the
//                                                       plain endpoint, then SNMP)
//   half-dead host           ct + 31 pt + 22 pt + pt   (accepts on 631 and 443, never answers:
//                                                       each IPP candidate walk costs up to
//                                                       n + 13 time-outs, n = 18 on 631 and 9 on
//                                                       443, then eSCL on 443; its connections
//                                                       are counted against the walk's own)
//   sweep of N hosts         ceil(N / 32) x ct + the slowest live host's ladder beyond ct
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include "print_core/discovery/sweep.hpp"
#include "print_core/discovery/verify_host.hpp"
#include "print_core/net/runtime.hpp"
#include "print_core/tofu/trust_store.hpp"
#include "tolv_test/host_peers.hpp"
#include "tolv_test/lab.hpp"
#include "tolv_test/lab_network.hpp"
#include "tolv_test/print_peers.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr double kSnmpWaitMs = 1000.0;

struct Lab {
  std::unique_ptr<tolv_test::LabNetwork> net;
  std::unique_ptr<tolv_test::IppEvePrinter> printer;
  std::unique_ptr<tolv::Runtime> runtime;
};

Lab& lab() {
  static Lab instance;
  return instance;
}

double ms(std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1e6; }

void report(benchmark::State& state, double bound_ms, std::chrono::nanoseconds total, std::size_t routes) {
  const double mean_ms = ms(total) / static_cast<double>(state.iterations());
  state.counters["bound_ms"] = bound_ms;
  state.counters["wall_ms"] = mean_ms;
  state.counters["ratio_to_bound"] = mean_ms / bound_ms;
  state.counters["routes"] = static_cast<double>(routes);
}

void verify_bench(benchmark::State& state, const std::string& host, double bound_ms) {
  std::chrono::nanoseconds total{0};
  std::size_t routes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    routes =
        lab()
            .runtime->block_on(tolv::verify_host(host, tolv::kSweepConnectTimeout, tolv::kSweepProbeTimeout))
            .size();
    total += std::chrono::steady_clock::now() - start;
  }
  report(state, bound_ms, total, routes);
}

const double kCt = ms(tolv::kSweepConnectTimeout);
const double kPt = ms(tolv::kSweepProbeTimeout);

void BM_VerifySilentHost(benchmark::State& state) { verify_bench(state, "10.231.0.99", kCt); }
void BM_VerifyRefusingHost(benchmark::State& state) { verify_bench(state, "10.231.0.14", kCt); }
void BM_VerifyRawPortHost(benchmark::State& state) { verify_bench(state, "10.231.0.13", kCt + kSnmpWaitMs); }
void BM_VerifyEsclHost(benchmark::State& state) {
  verify_bench(state, "10.231.0.12", kCt + kPt + kSnmpWaitMs);
}
void BM_VerifyIppsPrinter(benchmark::State& state) {
  verify_bench(state, "10.231.0.11", kCt + 2 * kPt + kSnmpWaitMs);
}

// The listener runs only here: elsewhere the host refuses, so the sweep's bound stays as it was.
void BM_VerifyHalfDeadHost(benchmark::State& state) {
  const auto listener = tolv_test::start_silent_listener(lab().net->host("half-dead"), {631, 443});
  if (!listener.error.empty()) {
    state.SkipWithError(listener.error.c_str());
    return;
  }
  verify_bench(state, "10.231.0.15", kCt + (18 + 13) * kPt + (9 + 13) * kPt + kPt);
  // Per ladder: on 631 the port probe, 18 candidates, the reachability connect and 3 slower
  // tries; on 443 the same with 9 candidates, then eSCL.
  const double ladders = static_cast<double>(state.iterations());
  state.counters["connects"] = static_cast<double>(listener.accepted(631) + listener.accepted(443)) / ladders;
  state.counters["connects_bound"] = (1 + 18 + 1 + 3) + (1 + 9 + 1 + 3 + 1);
  listener.process->stop();
}

void BM_SweepLab24(benchmark::State& state) {
  std::chrono::nanoseconds total{0};
  std::size_t routes = 0;
  std::uint64_t scanned = 0;
  for (auto _ : state) {
    tolv::SweepPlan plan;
    plan.include_subnet_sweep = true;
    const auto start = std::chrono::steady_clock::now();
    const auto result = lab().runtime->block_on(tolv::run_sweep(plan));
    total += std::chrono::steady_clock::now() - start;
    routes = result.routes.size();
    scanned = result.hosts_scanned;
  }
  const double waves = std::ceil(static_cast<double>(scanned) / 32.0);
  // The printer's ladder is the slowest live one; it runs beside the silent waves.
  report(state, waves * kCt + 2 * kPt + kSnmpWaitMs, total, routes);
  state.counters["hosts_scanned"] = static_cast<double>(scanned);
  state.counters["silent_waves_ms"] = waves * kCt;
}

BENCHMARK(BM_VerifySilentHost)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_VerifyRefusingHost)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_VerifyRawPortHost)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_VerifyEsclHost)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_VerifyIppsPrinter)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_VerifyHalfDeadHost)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SweepLab24)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

bool build_lab() {
  Lab& l = lab();
  // As at start-up: TLS to devices fails closed without a trust store.
  static tolv_test::TempDir trust_dir("discovery-bench-trust");
  auto store = tolv::tofu_store_new(trust_dir.path());
  if (!store) {
    return false;
  }
  tolv::register_tofu_store(*store);
  l.net = std::make_unique<tolv_test::LabNetwork>();
  tolv_test::LabHost& printer = l.net->add_host("printer", "10.231.0.11");
  tolv_test::IppEvePrinterOptions options;
  options.name = "BenchPrinter";
  options.port = 631;
  options.host = &printer;
  std::string error;
  l.printer = tolv_test::IppEvePrinter::start(printer.dir() / "ipp", options, error);
  if (!l.printer) {
    std::fprintf(stderr, "ippeveprinter: %s\n", error.c_str());
    return false;
  }
  tolv_test::LabHost& scanner = l.net->add_host("scanner", "10.231.0.12");
  fs::create_directories(scanner.dir() / "root" / "eSCL");
  {
    std::FILE* caps = std::fopen((scanner.dir() / "root" / "eSCL" / "ScannerCapabilities").c_str(), "w");
    std::fputs(
        "<?xml version=\"1.0\"?><scan:ScannerCapabilities "
        "xmlns:scan=\"http://schemas.hp.com/imaging/escl/2011/05/03\" "
        "xmlns:pwg=\"http://www.pwg.org/schemas/2010/12/sm\"><pwg:MakeAndModel>Bench "
        "Scanner</pwg:MakeAndModel>"
        "</scan:ScannerCapabilities>",
        caps);
    std::fclose(caps);
  }
  auto& http = scanner.start({tolv_test::find_program("python3"), "-m", "http.server", "80", "--bind",
                              "10.231.0.12", "--directory", (scanner.dir() / "root").string()});
  tolv_test::LabHost& raw = l.net->add_host("raw", "10.231.0.13");
  auto& sink =
      raw.start({tolv_test::find_program("socat"), "-u", "TCP-LISTEN:9100,reuseaddr,fork", "OPEN:/dev/null"});
  l.net->add_host("refusing", "10.231.0.14");
  l.net->add_host("half-dead", "10.231.0.15");
  for (int i = 2; i <= 254; ++i) {
    if (i < 11 || i > 15) {
      l.net->add_silent_address("silent-" + std::to_string(i), "10.231.0." + std::to_string(i));
    }
  }
  if (!scanner.wait_for_tcp_listening(80, &http) || !raw.wait_for_tcp_listening(9100, &sink)) {
    std::fprintf(stderr, "peers did not start\n");
    return false;
  }
  l.runtime = std::make_unique<tolv::Runtime>();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The lab must be entered before any thread starts.
  if (!tolv_test::enter_lab_for_benchmark("discovery lab benchmark")) {
    return 0;
  }
  if (!build_lab()) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  lab().runtime.reset();
  lab().printer.reset();
  lab().net.reset();
  return 0;
}

// 200 IPPS capability probes at once on one runtime, against scripted printers on the lab
// network, each probe beside its own deadline (its start + its time-out). The contended run has
// the trust store locked by another process for 5 s (its file changed under the lock, so every
// TLS handshake must read it again) and one probe whose name lookup never answers; the baseline
// run has neither. Two more runs tell the paths apart: the contended one again with a blocking
// pool as large as the batch (waits queued on that pool against waits on the lock itself), and
// one where the lock is taken only 0.5 s into the batch, after the handshakes read the store,
// so that what consults the store later meets the lock. Needs root (the lab's network
// namespaces); elsewhere it says why and runs nothing.
//
//   print_core_tls_probe_lab_bench --benchmark_counters_tabular=true
//
// The mix (200 probes, time-outs 2, 3, 6 and 10 s in turn, connects capped at 5 s):
//   175 answering   IPPS Get-Printer-Attributes on 8 endpoints (4 hosts x 2 ports)
//     8 refused     a host with no listener
//     8 silent      addresses whose packets vanish: connects run to their deadline
//     4 plain       an ipps URL naming a plain IPP service (the handshake meets HTTP)
//     4 slow plain  the same, the service answering the handshake after 1 s
//     1 hung        a name whose lookup goes to a lab address that swallows DNS queries
//                   (an answering probe in the baseline)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "print_core/ipp_client/printer_attributes.hpp"
#include "print_core/net/host_lookup.hpp"
#include "print_core/net/runtime.hpp"
#include "print_core/net/task_group.hpp"
#include "print_core/tofu/trust_store.hpp"
#include "tolv_test/certificates.hpp"
#include "tolv_test/http_peer.hpp"
#include "tolv_test/ipp_messages.hpp"
#include "tolv_test/lab.hpp"
#include "tolv_test/lab_network.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kProbes = 200;
constexpr std::chrono::seconds kLockHold{5};
constexpr std::chrono::milliseconds kTimeouts[] = {2000ms, 3000ms, 6000ms, 10000ms};
constexpr std::chrono::milliseconds kHungLookupTimeout = 3000ms;
constexpr int kPorts[] = {631, 8631};
constexpr int kAnsweringHosts = 4;
// A probe that ends at its deadline still ends a little after it (timer wake-up, unwinding):
// "late" is past the deadline by more than this; "past" counts every end after it.
constexpr std::chrono::milliseconds kGrace = 50ms;

constexpr std::chrono::milliseconds kSlowPlainDelay = 1000ms;

enum class Target { answering, refused, silent, plain, slow_plain, hung_lookup };

const char* target_name(Target target) {
  switch (target) {
    case Target::answering:
      return "answering";
    case Target::refused:
      return "refused";
    case Target::silent:
      return "silent";
    case Target::plain:
      return "plain";
    case Target::slow_plain:
      return "slow plain";
    case Target::hung_lookup:
      return "hung lookup";
  }
  return "?";
}

struct ProbePlan {
  Target target = Target::answering;
  std::string uri;
  std::chrono::milliseconds timeout{0};
};

struct ProbeRecord {
  Target target = Target::answering;
  std::chrono::milliseconds timeout{0};
  Clock::time_point start;
  Clock::time_point end;
  bool ok = false;
  std::string error;

  Clock::time_point deadline() const { return start + timeout; }
  bool late() const { return end > deadline() + kGrace; }
};

struct Lab {
  std::unique_ptr<tolv_test::LabNetwork> net;
  std::vector<std::unique_ptr<tolv_test::ScriptedHttpServer>> servers;
  std::unique_ptr<tolv_test::TempDir> dir;
  std::optional<tolv::TofuStore> store;
  std::string store_text;  // what a writer puts in the store: one pin of an unrelated printer
};

Lab& lab() {
  static Lab instance;
  return instance;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string ipp_printer_attributes_reply() {
  return tolv_test::IppWire(0x0000)
      .operation_group()
      .group(0x04)
      .text(0x42, "printer-name", "Bench Printer")
      .text(0x41, "printer-make-and-model", "Bench Printer 200")
      .integer(0x23, "printer-state", 3)
      .text(0x44, "printer-state-reasons", "none")
      .value(0x22, "printer-is-accepting-jobs", std::string(1, '\1'))
      .text(0x49, "document-format-supported", "application/pdf")
      .text(0x44, "sides-supported", "one-sided")
      .text(0x44, "media-supported", "iso_a4_210x297mm")
      .end();
}

std::vector<ProbePlan> probe_plans(bool hung_lookup) {
  std::vector<ProbePlan> plans;
  std::size_t answering = 0;
  std::size_t silent = 0;
  for (std::size_t i = 0; i < kProbes; ++i) {
    ProbePlan plan;
    plan.timeout = kTimeouts[i % std::size(kTimeouts)];
    if (i % 25 == 3) {
      plan.target = Target::refused;
      plan.uri = "ipps://refusing:631/ipp/print";
    } else if (i % 25 == 11) {
      plan.target = Target::silent;
      plan.uri = "ipps://ghost-" + std::to_string(1 + silent++ % 2) + ":631/ipp/print";
    } else if (i % 50 == 17) {
      plan.target = Target::plain;
      plan.uri = "ipps://plain-ipp:631/ipp/print";
    } else if (i % 50 == 42) {
      plan.target = Target::slow_plain;
      plan.uri = "ipps://slow-plain:631/ipp/print";
    } else if (hung_lookup && i == kProbes - 1) {
      plan.target = Target::hung_lookup;
      plan.uri = "ipps://unanswered.lab:631/ipp/print";
      plan.timeout = kHungLookupTimeout;
    } else {
      const std::size_t endpoint = answering++;
      plan.uri = "ipps://peer-" + std::to_string(1 + endpoint % kAnsweringHosts) + ":" +
                 std::to_string(kPorts[(endpoint / kAnsweringHosts) % std::size(kPorts)]) + "/ipp/print";
    }
    plans.push_back(std::move(plan));
  }
  return plans;
}

tolv::Awaitable<ProbeRecord> timed_probe(ProbePlan plan) {
  ProbeRecord record;
  record.target = plan.target;
  record.timeout = plan.timeout;
  record.start = Clock::now();
  auto result = co_await tolv::probe_ipp_capabilities(plan.uri, plan.timeout);
  record.end = Clock::now();
  record.ok = result.has_value();
  if (!result) {
    record.error = result.error().message + " (" + result.error().detail + ")";
  }
  co_return record;
}

std::vector<ProbeRecord> run_batch(const tolv::Runtime& runtime, const std::vector<ProbePlan>& plans) {
  return runtime.block_on(tolv::with_task_group<ProbeRecord>(
      [&plans](tolv::TaskGroup<ProbeRecord>& group) -> tolv::Awaitable<std::vector<ProbeRecord>> {
        for (const ProbePlan& plan : plans) {
          group.spawn(timed_probe(plan));
        }
        co_return co_await group.join_all();
      }));
}

// Puts a new store file in place, as a writer does (a new file renamed over the old one), so the
// cache of this process no longer matches it.
void replace_store_file() {
  const fs::path fresh = lab().dir->write("fresh.json", lab().store_text);
  fs::rename(fresh, lab().store->path());
}

// Another process takes the store's lock, replaces the store file under it and holds the lock
// for kLockHold. Returns once the lock is taken.
std::optional<tolv_test::PeerProcess> lock_store_elsewhere(Clock::time_point& locked_at) {
  const fs::path fresh = lab().dir->write("fresh.json", lab().store_text);
  const fs::path ready = lab().dir->path() / "locked";
  fs::remove(ready);
  auto holder = tolv_test::PeerProcess::start(
      {tolv_test::find_program("flock"), "-x", lab().store->lock_path().string(),
       tolv_test::find_program("sh"), "-c",
       "mv \"$0\" \"$1\" && : > \"$2\" && exec sleep " + std::to_string(kLockHold.count()), fresh.string(),
       lab().store->path().string(), ready.string()},
      {}, lab().dir->path() / "lock-holder.log");
  const auto give_up = Clock::now() + 10s;
  while (!fs::exists(ready)) {
    if (Clock::now() > give_up || !holder.running()) {
      std::fprintf(stderr, "the lock holder did not take the lock: %s\n", holder.log().c_str());
      return std::nullopt;
    }
    std::this_thread::sleep_for(1ms);
  }
  locked_at = Clock::now();
  return holder;
}

struct Spread {
  double min = 0;
  double median = 0;
  double p95 = 0;
  double max = 0;
};

Spread spread(std::vector<double> values) {
  if (values.empty()) {
    return {};
  }
  std::sort(values.begin(), values.end());
  const auto rank = [&](double p) {
    const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(index, 1, values.size()) - 1];
  };
  return {values.front(), rank(0.5), rank(0.95), values.back()};
}

struct Summary {
  std::size_t probes = 0;
  std::size_t late = 0;
  Spread elapsed_ms;
};

void print_row(const char* group, const std::vector<const ProbeRecord*>& records) {
  std::vector<double> ratio;
  std::vector<double> past;
  std::size_t ok = 0;
  std::size_t after = 0;
  std::size_t late = 0;
  for (const ProbeRecord* r : records) {
    ratio.push_back(ms(r->end - r->start) / static_cast<double>(r->timeout.count()));
    past.push_back(ms(r->end - r->deadline()));
    ok += r->ok ? 1 : 0;
    after += r->end > r->deadline() ? 1 : 0;
    late += r->late() ? 1 : 0;
  }
  const Spread a = spread(ratio);
  const Spread b = spread(past);
  std::printf("  %-12s %4zu %4zu %4zu %4zu   %5.3f %5.3f %5.3f %5.3f   %8.1f %8.1f %8.1f %8.1f\n", group,
              records.size(), ok, after, late, a.min, a.median, a.p95, a.max, b.min, b.median, b.p95, b.max);
}

// Prints the spread table of one scenario (all its iterations) and returns its summary.
// The outcome without the URL, so that probes of different peers that ended alike group.
std::string outcome_text(const ProbeRecord& r) {
  if (r.ok) {
    return "answered";
  }
  std::string text = r.error;
  const std::string lead = "error sending request for url (";
  if (const auto at = text.find(lead); at != std::string::npos) {
    if (const auto close = text.find("): ", at); close != std::string::npos) {
      text.erase(at, close + 3 - at);
    }
  }
  return text;
}

Summary report(const std::string& title, const std::vector<ProbeRecord>& records,
               const std::vector<double>& lock_window_ms) {
  std::printf("\n%s: %zu probes; lookups still running past their deadline: %zu\n", title.c_str(),
              records.size(), tolv::lookups_past_deadline());
  for (std::size_t i = 0; i + 1 < lock_window_ms.size(); i += 2) {
    std::printf("  store locked from %+.1f ms to about %+.1f ms of the batch's start\n", lock_window_ms[i],
                lock_window_ms[i + 1]);
  }
  std::printf("  %-12s %4s %4s %4s %4s   %-23s   %s\n", "probes", "n", "ok", "past", "late",
              "(end-start)/timeout", "end-deadline ms");
  std::printf("  %-12s %4s %4s %4s %4s   %5s %5s %5s %5s   %8s %8s %8s %8s\n", "", "", "", "", "", "min",
              "med", "p95", "max", "min", "med", "p95", "max");
  std::vector<const ProbeRecord*> all;
  std::map<Target, std::vector<const ProbeRecord*>> by_target;
  std::map<long, std::vector<const ProbeRecord*>> by_timeout;
  for (const ProbeRecord& r : records) {
    all.push_back(&r);
    by_target[r.target].push_back(&r);
    by_timeout[static_cast<long>(r.timeout.count())].push_back(&r);
  }
  print_row("all", all);
  for (const auto& [target, group] : by_target) {
    print_row(target_name(target), group);
  }
  for (const auto& [timeout, group] : by_timeout) {
    print_row(("timeout " + std::to_string(timeout / 1000) + " s").c_str(), group);
  }
  // The overruns by what they were and how they ended: that names the path that overran.
  std::map<std::tuple<std::string, long, std::string>, std::vector<double>> overruns;
  for (const ProbeRecord& r : records) {
    if (r.late()) {
      overruns[{target_name(r.target), static_cast<long>(r.timeout.count()), outcome_text(r)}].push_back(
          ms(r.end - r.deadline()));
    }
  }
  for (const auto& [key, late_ms] : overruns) {
    const Spread s = spread(late_ms);
    std::printf("  late: %zu x %s, timeout %ld ms, by %.1f-%.1f ms: %s\n", late_ms.size(),
                std::get<0>(key).c_str(), std::get<1>(key), s.min, s.max, std::get<2>(key).c_str());
  }
  Summary summary;
  summary.probes = records.size();
  std::vector<double> elapsed;
  for (const ProbeRecord& r : records) {
    elapsed.push_back(ms(r.end - r.start));
    summary.late += r.late() ? 1 : 0;
  }
  summary.elapsed_ms = spread(elapsed);
  return summary;
}

std::optional<Summary>& baseline() {
  static std::optional<Summary> summary;
  return summary;
}

void set_counters(benchmark::State& state, const Summary& summary) {
  state.counters["probes"] = static_cast<double>(summary.probes);
  state.counters["late"] = static_cast<double>(summary.late);
  state.counters["median_ms"] = summary.elapsed_ms.median;
  state.counters["max_ms"] = summary.elapsed_ms.max;
}

struct Scenario {
  std::string title;
  bool contended = false;  // the store locked elsewhere, one hung lookup
  std::chrono::milliseconds lock_after{0};
  std::size_t blocking_threads = 8;
};

void run_scenario(benchmark::State& state, const Scenario& how) {
  tolv::Runtime runtime(tolv::RuntimeOptions{0, how.blocking_threads});
  const auto plans = probe_plans(how.contended);
  std::vector<ProbeRecord> records;
  std::vector<double> lock_window_ms;
  for (auto _ : state) {
    std::optional<tolv_test::PeerProcess> holder;
    Clock::time_point locked_at;
    replace_store_file();
    const bool lock_first = how.contended && how.lock_after.count() == 0;
    if (lock_first && !(holder = lock_store_elsewhere(locked_at))) {
      state.SkipWithError("the store could not be locked");
      return;
    }
    const auto start = Clock::now();
    auto batch = std::async(std::launch::async, [&runtime, &plans] { return run_batch(runtime, plans); });
    if (how.contended && !lock_first) {
      std::this_thread::sleep_until(start + how.lock_after);
      holder = lock_store_elsewhere(locked_at);
    }
    const auto probes = batch.get();
    const auto end = Clock::now();
    if (how.contended && !holder) {
      state.SkipWithError("the store could not be locked");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (holder) {
      holder->wait_for_exit(kLockHold + 10s);
      lock_window_ms.push_back(ms(locked_at - start));
      lock_window_ms.push_back(ms(locked_at + kLockHold - start));
    }
    records.insert(records.end(), probes.begin(), probes.end());
  }
  const Summary summary = report(how.title, records, lock_window_ms);
  set_counters(state, summary);
  if (!how.contended) {
    baseline() = summary;
  } else if (baseline() && baseline()->elapsed_ms.median > 0 && baseline()->elapsed_ms.max > 0) {
    const double median_ratio = summary.elapsed_ms.median / baseline()->elapsed_ms.median;
    const double max_ratio = summary.elapsed_ms.max / baseline()->elapsed_ms.max;
    state.counters["median_ratio"] = median_ratio;
    state.counters["max_ratio"] = max_ratio;
    std::printf(
        "  end-start against the baseline: median %.1f / %.1f ms = %.2fx, max %.1f / %.1f ms = %.2fx\n",
        summary.elapsed_ms.median, baseline()->elapsed_ms.median, median_ratio, summary.elapsed_ms.max,
        baseline()->elapsed_ms.max, max_ratio);
  }
  std::fflush(stdout);
}

void BM_ProbesBaseline(benchmark::State& state) {
  run_scenario(state, {"baseline (store free, every name in the hosts file), blocking pool of 8"});
}
void BM_ProbesLockedStoreHungLookup(benchmark::State& state) {
  run_scenario(state, {"store locked elsewhere for 5 s, one hung lookup, blocking pool of 8", true});
}
void BM_ProbesLockedStoreHungLookupWidePool(benchmark::State& state) {
  run_scenario(state, {"the same, blocking pool of 200", true, 0ms, kProbes});
}
void BM_ProbesStoreLockedMidBatch(benchmark::State& state) {
  run_scenario(state, {"store locked elsewhere for 5 s from 0.5 s on, one hung lookup, blocking pool of 8",
                       true, 500ms});
}

// Each contended run leaves its hung lookup running for 30 s: fewer than
// kMaxLookupsPastDeadline of them may be left at once, or every lookup of a name fails.
BENCHMARK(BM_ProbesBaseline)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();
BENCHMARK(BM_ProbesLockedStoreHungLookup)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();
BENCHMARK(BM_ProbesLockedStoreHungLookupWidePool)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(BM_ProbesStoreLockedMidBatch)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

bool build_lab() {
  Lab& l = lab();
  l.dir = std::make_unique<tolv_test::TempDir>("tls-probe-bench");
  auto store = tolv::tofu_store_new(l.dir->path() / "trust");
  if (!store) {
    std::fprintf(stderr, "trust store: %s\n", store.error().text.c_str());
    return false;
  }
  tolv::register_tofu_store(*store);
  l.store = *store;
  tolv::PinMap pins;
  const std::string authority = "elsewhere.lab:631";
  std::string fingerprint;
  for (int i = 0; i < 32; ++i) {
    fingerprint += i == 0 ? "AB" : ":AB";
  }
  pins[authority] =
      tolv::TofuPin{authority, fingerprint, "2026-01-01T00:00:00Z", "2026-01-01T00:00:00Z", true};
  auto text = tolv::pin_map_to_pretty_json(pins);
  if (!text) {
    return false;
  }
  l.store_text = *text;
  replace_store_file();

  l.net = std::make_unique<tolv_test::LabNetwork>();
  const std::string reply = ipp_printer_attributes_reply();
  const auto serve = [&](tolv_test::LabHost& host, std::uint16_t port,
                         std::optional<tolv_test::TestCertificate> tls) {
    auto server = std::make_unique<tolv_test::ScriptedHttpServer>(
        tolv_test::HttpServerOptions{.port = port, .tls = std::move(tls), .host = &host});
    server->on("POST", "/ipp/print", {tolv_test::http_body(reply, "application/ipp")});
    l.servers.push_back(std::move(server));
  };
  for (int i = 1; i <= kAnsweringHosts; ++i) {
    tolv_test::LabHost& host =
        l.net->add_host("peer-" + std::to_string(i), "10.231.0." + std::to_string(10 + i));
    const tolv_test::TestCertificate certificate = tolv_test::make_test_certificate(host.name());
    for (const int port : kPorts) {
      serve(host, static_cast<std::uint16_t>(port), certificate);
    }
  }
  serve(l.net->add_host("plain-ipp", "10.231.0.15"), 631, std::nullopt);
  // A plain service that answers the TLS client hello with an HTTP error, a second late.
  tolv_test::LabHost& slow = l.net->add_host("slow-plain", "10.231.0.16");
  const fs::path answer = slow.dir() / "answer-late.sh";
  {
    std::FILE* script = std::fopen(answer.c_str(), "w");
    std::fprintf(script, "sleep %lld\nprintf 'HTTP/1.1 400 Bad Request\\r\\nContent-Length: 0\\r\\n\\r\\n'\n",
                 static_cast<long long>(kSlowPlainDelay.count() / 1000));
    std::fclose(script);
  }
  auto& slow_peer = slow.start(
      {tolv_test::find_program("socat"), "TCP-LISTEN:631,reuseaddr,fork", "EXEC:sh " + answer.string()});
  if (!slow.wait_for_tcp_listening(631, &slow_peer)) {
    std::fprintf(stderr, "socat did not start: %s\n", slow_peer.log().c_str());
    return false;
  }
  l.net->add_host("refusing", "10.231.0.20");
  l.net->add_silent_address("ghost-1", "10.231.0.30");
  l.net->add_silent_address("ghost-2", "10.231.0.31");
  // Names outside the hosts file go to a lab address that swallows the query; glibc waits its
  // longest (30 s) for an answer. Only the lab's private /etc changes.
  l.net->add_silent_address("dns-sink", "10.231.0.53");
  tolv_test::set_lab_etc_file("resolv.conf", "nameserver 10.231.0.53\noptions timeout:30 attempts:1\n");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The lab must be entered before any thread starts.
  if (!tolv_test::enter_lab_for_benchmark("TLS probe lab benchmark")) {
    return 0;
  }
  if (tolv_test::find_program("flock").empty() || tolv_test::find_program("sh").empty() ||
      tolv_test::find_program("socat").empty()) {
    std::fprintf(stderr, "TLS probe lab benchmark skipped: it needs flock, sh and socat\n");
    return 0;
  }
  if (!build_lab()) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  lab().servers.clear();
  lab().net.reset();
  return 0;
}

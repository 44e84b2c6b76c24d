/*
 * Drives a discovery run against scripted sources and checks its progress reports, its merging of
 * routes and the host lists it passes from phase to phase. A test fills a Fake with canned
 * answers, Fake::sources() wraps them as a DiscoverySources, and run() blocks until
 * run_discovery_with has its result. The assertions then read the sink's records, the seen_ lists
 * in the Fake and the returned result. One test puts the default host-checking sources on top of
 * FakeLadder instead, so that their probes meet scripted ports. Both fakes are reached through
 * captured this pointers and must outlive the run.
 */
#include "print_desktop/discovery/run_discovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "recording_sink.hpp"
#include "print_core/net/runtime.hpp"

namespace tolv {
namespace {

// Builds a route whose id is its URI. The id is copied before the URI is moved away, and the
// display name is read back from r.host because the host parameter has been moved from by then. A
// Stale or ConnectionOnly route comes out with execution_ready false.
DeviceRoute route(ExecutionAdapter adapter, std::string uri, std::string host, Reachability reachability) {
  DeviceRoute r;
  r.id = uri;
  r.adapter = adapter;
  r.kind = adapter == ExecutionAdapter::Escl || adapter == ExecutionAdapter::SystemScan ? DeviceKind::Scanner
                                                                                        : DeviceKind::Printer;
  r.uri = std::move(uri);
  r.host = std::move(host);
  r.display_name = *r.host;
  r.reachability = reachability;
  r.execution_ready = reachability == Reachability::OnlineNow;
  r.priority = 20;
  return r;
}

// Sources that answer from fixed lists and record what the run handed them.
struct Fake {
  std::vector<DeviceRoute> known_routes;
  RouteInventory mdns, queues, ica, usb, sane;
  WsdProbeOutcome wsd;
  std::vector<std::string> arp;
  SweepResult sweep;
  std::vector<DeviceRoute> late_routes;
  bool mdns_throws = false;
  // A known host still climbing its ladder while every other source has ended.
  std::chrono::milliseconds known_delay{0};

  // Host lists as the run passed them on, in its order. A list stays empty both when its source
  // was not called and when it was called with no hosts.
  std::vector<std::string> seen_known, seen_sweep, seen_late;

  // The lambdas hold this and read the fields when they are called, so a test may change the
  // answers after calling sources(), but the Fake must stay alive and in place until the run ends.
  DiscoverySources sources() {
    DiscoverySources s;
    // The hosts are recorded at the call itself, before known_task() waits out known_delay.
    s.known_hosts = [this](std::vector<std::string> hosts) -> Awaitable<std::vector<DeviceRoute>> {
      seen_known = hosts;
      return known_task();
    };
    s.mdns = [this](std::chrono::nanoseconds window,
                    std::chrono::nanoseconds budget) -> Awaitable<RouteInventory> {
      // The time limits are part of the contract under test: each run through this fake also
      // checks the window and budget that the run hands to mDNS, and likewise for WSD and the
      // sweep below.
      EXPECT_EQ(window, std::chrono::seconds(3));
      EXPECT_EQ(budget, std::chrono::seconds(2));
      if (mdns_throws) return thrower<RouteInventory>();
      return value(mdns);
    };
    s.wsd = [this](std::chrono::nanoseconds window,
                   std::chrono::nanoseconds timeout) -> Awaitable<WsdProbeOutcome> {
      EXPECT_EQ(window, std::chrono::milliseconds(1600));
      EXPECT_EQ(timeout, std::chrono::milliseconds(1800));
      return value(wsd);
    };
    s.print_queues = [this] { return value(queues); };
    s.ica_scanners = [this](std::chrono::nanoseconds) { return value(ica); };
    s.ipp_usb = [this] { return value(usb); };
    s.sane_scanners = [this] { return value(sane); };
    s.arp_hosts = [this] { return value(arp); };
    s.sweep = [this](SweepPlan plan) -> Awaitable<SweepResult> {
      seen_sweep = plan.hosts;
      EXPECT_EQ(plan.connect_timeout, std::chrono::milliseconds(350));
      EXPECT_EQ(plan.probe_timeout, std::chrono::milliseconds(1800));
      EXPECT_EQ(plan.max_hosts, 256u);
      EXPECT_EQ(plan.concurrency, 32u);
      // Works on a copy so that the canned sweep stays unchanged, and reports the length of the
      // list it was given. A plan with one host therefore gives hosts_scanned == 1 in the result.
      SweepResult r = sweep;
      r.hosts_scanned = plan.hosts.size();
      return value(r);
    };
    // Joins the three lists in a fixed order without removing duplicates and ignores the routes,
    // so seen_late shows plainly what the run supplied. The default source, which does choose by
    // route, is used in the verification-phase test.
    s.late_hosts = [](const std::vector<std::string>& known, const std::vector<std::string>& wsd_hosts,
                      const std::vector<std::string>& queue_hosts, const std::vector<DeviceRoute>&) {
      std::vector<std::string> all = known;
      all.insert(all.end(), wsd_hosts.begin(), wsd_hosts.end());
      all.insert(all.end(), queue_hosts.begin(), queue_hosts.end());
      return all;
    };
    s.late_verification = [this](std::vector<std::string> hosts) -> Awaitable<std::vector<DeviceRoute>> {
      seen_late = hosts;
      return value(late_routes);
    };
    return s;
  }

  // Takes its argument by value so that the coroutine frame owns a copy; a reference could dangle
  // once the calling lambda has returned.
  template <class T>
  static Awaitable<T> value(T v) {
    co_return v;
  }
  Awaitable<std::vector<DeviceRoute>> known_task() {
    co_await sleep_for(known_delay);
    co_return known_routes;
  }
  // The co_return after the throw is unreachable but needed: it makes this function a coroutine.
  // Without it the exception would leave the plain call before there was an Awaitable to carry it.
  template <class T>
  static Awaitable<T> thrower() {
    throw std::runtime_error("source failed");
    co_return T{};
  }
};

// Runs to completion on a Runtime of its own, so the caller can read the Fake and the sink
// afterwards. The run id is fixed at 42, which the record checks rely on.
DiscoveryRunResult run(Fake& fake, std::vector<std::string> seeds, std::vector<DeviceRoute> saved,
                       std::shared_ptr<RecordingSink> sink) {
  Runtime runtime;
  return runtime.block_on(
      run_discovery_with(fake.sources(), std::move(seeds), std::move(saved), sink, 42, false));
}

TEST(RunDiscovery, ThreeReportsInOrderWithTheirTexts) {
  Fake fake;
  fake.known_routes = {
      route(ExecutionAdapter::Ipp, "ipp://10.0.0.5/ipp/print", "10.0.0.5", Reachability::OnlineNow)};
  fake.mdns.routes = {
      route(ExecutionAdapter::Escl, "http://10.0.0.6/eSCL", "10.0.0.6", Reachability::OnlineNow)};
  fake.queues.issues = {DiscoveryIssue{"cups", "unavailable", "password=hunter2 queue tool failed"}};
  auto sink = std::make_shared<RecordingSink>();
  const auto result = run(fake, {" Printer.local", "printer.LOCAL", "10.0.0.5"}, {}, sink);

  // The closing record is not sent to the sink: three reports arrive there and the complete one
  // comes back in result.progress.
  ASSERT_EQ(sink->records.size(), 3u);
  EXPECT_EQ(sink->records[0].phase, "Checking Bonjour, local network, and saved OS devices\u2026");
  EXPECT_EQ(sink->records[1].phase, "Known printers checked; finishing Bonjour & LAN sweep\u2026");
  EXPECT_EQ(sink->records[2].phase,
            "Bonjour & OS scanners complete; finishing WS-Discovery & LAN sweep\u2026");
  for (const auto& r : sink->records) {
    EXPECT_EQ(r.run_id, 42u);
    EXPECT_FALSE(r.complete);
    EXPECT_FALSE(r.canceled);
    EXPECT_EQ(r.hosts_scanned, 0u);
  }
  EXPECT_TRUE(sink->records[0].issues.empty());
  ASSERT_EQ(sink->records[1].issues.size(), 1u);
  EXPECT_EQ(sink->records[1].issues[0].summary.find("hunter2"), std::string::npos);  // sanitised
  // The device count grows with the sources awaited so far: the IPP host first, then the eSCL host
  // from mDNS as a second device.
  EXPECT_EQ(sink->records[1].devices.size(), 1u);
  EXPECT_EQ(sink->records[2].devices.size(), 2u);

  EXPECT_EQ(fake.seen_known, (std::vector<std::string>{"Printer.local", "10.0.0.5"}));
  // The verified host stays out of the sweep; the other known host goes after the ARP hosts.
  EXPECT_EQ(fake.seen_sweep, (std::vector<std::string>{"Printer.local"}));
  EXPECT_EQ(result.progress.phase, "Scan complete with 1 notice(s) \u2014 found 2 device(s)");
  EXPECT_TRUE(result.progress.complete);
  EXPECT_EQ(result.progress.hosts_scanned, 1u);
  EXPECT_EQ(result.routes.size(), 2u);
}

// The sources are awaited in their fixed order: a known host that is still verifying when mDNS
// has ended holds back the mDNS record, which comes after the known hosts' one; and the known
// hosts' routes rank before mDNS's in the merge.
TEST(RunDiscovery, ASlowKnownHostDelaysTheMdnsRecord) {
  Fake fake;
  fake.known_delay = std::chrono::milliseconds(300);
  auto known = route(ExecutionAdapter::Ipp, "ipp://10.0.0.5/ipp/print", "10.0.0.5", Reachability::OnlineNow);
  known.display_name = "as the known host verified it";
  // Same id and URI, different display name: the name is the one thing that tells which of the two
  // copies survived the merge.
  auto same = known;
  same.display_name = "as mDNS announced it";
  fake.known_routes = {known};
  fake.mdns.routes = {
      same, route(ExecutionAdapter::Escl, "http://10.0.0.6/eSCL", "10.0.0.6", Reachability::OnlineNow)};
  auto sink = std::make_shared<RecordingSink>();
  const auto result = run(fake, {"10.0.0.5"}, {}, sink);

  ASSERT_EQ(sink->records.size(), 3u);
  EXPECT_EQ(sink->records[1].phase, kPhaseKnownChecked);
  EXPECT_EQ(sink->records[1].devices.size(), 1u);
  EXPECT_EQ(sink->records[2].phase, kPhaseSourcesDone);
  EXPECT_EQ(sink->records[2].devices.size(), 2u);
  EXPECT_EQ(fake.seen_sweep, std::vector<std::string>{});  // the known host verified
  const auto kept = std::find_if(result.routes.begin(), result.routes.end(),
                                 [&](const DeviceRoute& r) { return r.uri == known.uri; });
  // Must be an ASSERT, since the next line dereferences the iterator.
  ASSERT_NE(kept, result.routes.end());
  EXPECT_EQ(kept->display_name, known.display_name);
}

// The host ladder's world for the run's own verification phases: the hosts in `open` take TCP on
// the ports listed for them, `printers` answer IPP on 631, `scanners` eSCL on 443.
struct FakeLadder {
  std::map<std::string, std::set<std::uint16_t>> open;
  std::set<std::string> printers, scanners;

  // Guards the two multisets below. The coroutines that take it do not co_await while holding it,
  // so the lock is not carried across a suspension. The test reads the sets without it, after
  // block_on has returned.
  std::mutex mutex;
  // Multisets, because a repeated look at the same host with the same time-out has to be counted,
  // while the order in which hosts are probed should not matter.
  std::multiset<std::pair<std::string, std::chrono::nanoseconds>> port_probes;  // on 631
  std::multiset<std::pair<std::string, std::chrono::nanoseconds>> ipp_walks;    // on 631

  Awaitable<bool> port_open(std::string host, std::uint16_t port, std::chrono::nanoseconds timeout) {
    const std::lock_guard lock(mutex);
    if (port == 631) port_probes.emplace(host, timeout);
    co_return open.contains(host) && open.at(host).contains(port);
  }
  Awaitable<std::optional<IppPrinterProbe>> ipp_candidates(std::string host, std::uint16_t port,
                                                           std::chrono::nanoseconds timeout) {
    std::optional<IppPrinterProbe> found;
    const std::lock_guard lock(mutex);
    // Walks on other ports find nothing and are not recorded, so a host that also takes TCP on 443
    // adds no extra entries to ipp_walks.
    if (port != 631) co_return found;
    ipp_walks.emplace(host, timeout);
    if (printers.contains(host)) {
      found.emplace();
      found->uri = "ipp://" + host + ":631/ipp/print";
      found->display_name = host;
    }
    co_return found;
  }
  Awaitable<Result<ScanCaps>> scanner(std::string base_url, std::chrono::nanoseconds) {
    for (const auto& host : scanners) {
      // The whole base URL must match, so a scanner answers over HTTPS on 443 and an eSCL request
      // to any other port or path is refused.
      if (base_url == "https://" + host + ":443/eSCL") co_return ScanCaps{};
    }
    co_return fail(error_record_new(ErrorKind::CapabilityOrPreflight, "no scanner", "refused"));
  }
  // The lambdas that capture this are plain functions forwarding to member coroutines, and those
  // that are coroutines themselves capture nothing. No coroutine thus depends on a lambda object
  // staying alive, but the ladder itself must outlive each source built from this.
  HostProbing probing() {
    HostProbing p;
    p.port_open = [this](std::string host, std::uint16_t port, std::chrono::nanoseconds timeout) {
      return port_open(std::move(host), port, timeout);
    };
    p.ipp_candidates = [this](std::string host, std::uint16_t port, std::chrono::nanoseconds timeout) {
      return ipp_candidates(std::move(host), port, timeout);
    };
    p.ipp_capabilities = [](std::string, std::chrono::nanoseconds) -> Awaitable<Result<IppPrinterProbe>> {
      co_return fail(error_record_new(ErrorKind::CapabilityOrPreflight, "no printer", "refused"));
    };
    p.scanner_capabilities = [this](std::string base_url, std::chrono::nanoseconds timeout) {
      return scanner(std::move(base_url), timeout);
    };
    p.snmp_printer = [](std::string, std::chrono::nanoseconds) -> Awaitable<std::optional<SnmpPrinterInfo>> {
      co_return std::nullopt;
    };
    p.pin_state = [](std::string, std::optional<SteadyTime>) -> Awaitable<std::optional<bool>> {
      co_return std::nullopt;
    };
    return p;
  }
};

// Each verification phase of a run looks again: a known host that did not verify is probed
// again by the sweep with the sweep's time-outs, and late verification is a second look at
// every known host, with the known hosts' time-outs, that is not already both an online IPP
// printer and an online eSCL scanner. Every host that took TCP is named in the result.
TEST(RunDiscovery, TheVerificationPhasesLookAgainWithTheirOwnTimeOuts) {
  using std::chrono::milliseconds;
  FakeLadder ladder;
  // One host for each case: .5 is a printer without a scanner, .6 is both, .7 takes TCP but
  // answers no IPP, and .8 takes no connection at all.
  ladder.open = {{"10.0.0.5", {631}}, {"10.0.0.6", {631, 443}}, {"10.0.0.7", {631}}};
  ladder.printers = {"10.0.0.5", "10.0.0.6"};
  ladder.scanners = {"10.0.0.6"};
  Fake fake;
  // Only the host-checking steps are replaced by the defaults; mDNS, WSD, queues, ARP and the
  // local scanners still give the Fake's empty answers.
  DiscoverySources sources = fake.sources();
  const DiscoverySources defaults = default_discovery_sources(ladder.probing());
  sources.known_hosts = defaults.known_hosts;
  sources.sweep = defaults.sweep;
  sources.late_hosts = defaults.late_hosts;
  sources.late_verification = defaults.late_verification;
  sources.answering_hosts = defaults.answering_hosts;
  Runtime runtime;
  const auto result =
      runtime.block_on(run_discovery_with(sources, {"10.0.0.5", "10.0.0.6", "10.0.0.7", "10.0.0.8"}, {},
                                          std::make_shared<RecordingSink>(), 7, false));

  const std::chrono::nanoseconds known = milliseconds(2500), swept = milliseconds(1800);
  using Look = std::pair<std::string, std::chrono::nanoseconds>;
  EXPECT_EQ(ladder.ipp_walks, (std::multiset<Look>{{"10.0.0.5", known},
                                                   {"10.0.0.5", known},  // late: IPP only
                                                   {"10.0.0.6", known},  // late passes it over
                                                   {"10.0.0.7", known},
                                                   {"10.0.0.7", swept},
                                                   {"10.0.0.7", known}}));
  EXPECT_EQ(ladder.port_probes.count({"10.0.0.8", milliseconds(1000)}), 2u);  // known and late
  EXPECT_EQ(ladder.port_probes.count({"10.0.0.8", milliseconds(350)}), 1u);   // sweep
  // The sweep took the two known hosts that had not verified, .7 and .8.
  EXPECT_EQ(result.progress.hosts_scanned, 2u);
  // Taking TCP is enough to be listed: .7 is here although it gave no route, while .8 is not.
  EXPECT_EQ(result.answering_hosts, (std::vector<std::string>{"10.0.0.5", "10.0.0.6", "10.0.0.7"}));
}

TEST(RunDiscovery, NoKnownRoutesNoMdnsAndFinalTexts) {
  Fake fake;
  fake.mdns_throws = true;
  auto sink = std::make_shared<RecordingSink>();
  auto result = run(fake, {}, {}, sink);
  ASSERT_EQ(sink->records.size(), 1u);  // neither the known-host nor the mDNS report
  // The exception from mDNS neither ends the run nor counts as a notice, as the text has no notice
  // part.
  EXPECT_EQ(result.progress.phase, "Scan complete \u2014 found 0 device(s)");
  EXPECT_EQ(result.progress.hosts_scanned, 0u);

  Fake three;
  three.sane.routes = {route(ExecutionAdapter::SystemScan, "scanimage:test:0", "", Reachability::OnlineNow)};
  three.usb.routes = {
      route(ExecutionAdapter::Ipp, "ipp://127.0.0.1:60000/ipp/print", "127.0.0.1", Reachability::OnlineNow)};
  three.wsd.routes = {
      route(ExecutionAdapter::Wsd, "http://10.0.0.9:5357/", "10.0.0.9", Reachability::ConnectionOnly)};
  three.wsd.hosts = {"10.0.0.9"};
  auto sink3 = std::make_shared<RecordingSink>();
  result = run(three, {"10.0.0.8"}, {}, sink3);
  EXPECT_EQ(result.progress.phase, "Scan complete \u2014 found 3 device(s)");
  // The seed comes first, then the host that WS-Discovery reported.
  EXPECT_EQ(three.seen_late, (std::vector<std::string>{"10.0.0.8", "10.0.0.9"}));
}

TEST(RunDiscovery, SweepListAndSeedCaps) {
  Fake fake;
  for (int i = 0; i < 300; ++i)
    fake.arp.push_back("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
  fake.arp.insert(fake.arp.begin(), "10.0.0.5.");  // the verified host as ARP writes it
  fake.known_routes = {
      route(ExecutionAdapter::Ipp, "ipp://10.0.0.5/ipp/print", "10.0.0.5", Reachability::OnlineNow)};
  std::vector<std::string> seeds = {"10.0.0.5"};
  for (int i = 0; i < 19; ++i) seeds.push_back("seed" + std::to_string(i) + ".local");
  seeds.push_back("10.1.0.1");  // also an ARP host: listed once
  auto sink = std::make_shared<RecordingSink>();
  (void)run(fake, seeds, {}, sink);
  EXPECT_EQ(fake.seen_known.size(), 16u);
  // 128 ARP hosts, then the 15 kept seeds that did not verify. The verified host is removed before
  // the ARP limit applies; otherwise it would use up a place and index 127 would not be
  // 10.1.0.128.
  ASSERT_EQ(fake.seen_sweep.size(), 128u + 15u);
  EXPECT_EQ(fake.seen_sweep[0], "10.1.0.1");
  EXPECT_EQ(fake.seen_sweep[127], "10.1.0.128");
  EXPECT_EQ(fake.seen_sweep[128], "seed0.local");
}

TEST(RunDiscovery, MissedRoutesStayStaleOnlyWhileIssuesExist) {
  auto saved_fresh =
      route(ExecutionAdapter::Ipp, "ipp://10.0.0.20/ipp/print", "10.0.0.20", Reachability::OnlineNow);
  auto saved_stale =
      route(ExecutionAdapter::Ipp, "ipp://10.0.0.21/ipp/print", "10.0.0.21", Reachability::Stale);
  // This route has already been missed once, so the next miss decides whether it goes.
  saved_stale.stale_generations = 1;
  Fake quiet;
  auto sink = std::make_shared<RecordingSink>();
  auto result = run(quiet, {}, {saved_fresh, saved_stale}, sink);
  // Nothing was found and no source raised an issue, so the misses count in full: the fresh route
  // turns stale with one generation, and the one already stale is dropped.
  ASSERT_EQ(result.routes.size(), 1u);
  EXPECT_EQ(result.routes[0].uri, saved_fresh.uri);
  EXPECT_EQ(result.routes[0].reachability, Reachability::Stale);
  EXPECT_EQ(result.routes[0].stale_generations, 1);
  // The first report groups the saved routes as they are.
  EXPECT_EQ(sink->records[0].devices.size(), 2u);

  Fake noisy;
  // A single issue from one source is enough to keep both missed routes, even though the SANE
  // listing has nothing to do with IPP printers.
  noisy.sane.issues = {DiscoveryIssue{"sane", "timeout", "SANE listing timed out."}};
  result = run(noisy, {}, {saved_fresh, saved_stale}, std::make_shared<RecordingSink>());
  EXPECT_EQ(result.routes.size(), 2u);
}

}  // namespace
}  // namespace tolv

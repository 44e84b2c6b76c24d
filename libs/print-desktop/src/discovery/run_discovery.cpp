/*
 * Runs one discovery pass and turns what its sources find into a device list. Most sources start
 * together as tasks of their own; their results are awaited in a fixed order and appended to the
 * shared `routes` and `issues` lists. The sweep can start only after the known hosts and the ARP
 * table have been read, because its host list is built from both, and late verification follows
 * the sweep. Interim progress goes to the sink as results arrive, while the final record is
 * returned and not emitted here. A source that throws adds nothing and does not stop the run.
 */
#include "print_desktop/discovery/run_discovery.hpp"

#include <set>
#include <utility>

#include "print_core/discovery/device_grouping.hpp"
#include "print_core/discovery/device_redaction.hpp"
#include "print_core/discovery/known_hosts.hpp"
#include "print_core/discovery/route_merge.hpp"
#include "print_core/net/task_group.hpp"
#include "print_core/sanitize/unicode_text.hpp"

namespace tolv {
namespace {

constexpr std::chrono::seconds kMdnsWindow{3};
constexpr std::chrono::seconds kMdnsServiceBudget{2};
constexpr std::chrono::milliseconds kWsdWindow{1600};
constexpr std::chrono::milliseconds kWsdMetadataTimeout{1800};
constexpr std::chrono::milliseconds kIcaTimeout{1800};
constexpr std::chrono::milliseconds kSweepConnect{350};
constexpr std::chrono::milliseconds kSweepProbe{1800};
constexpr std::size_t kSweepMaxHosts = 256;
constexpr std::size_t kSweepConcurrency = 32;

// One source task. A task that ends abnormally gives nothing.
template <class T>
class SourceTask {
 public:
  // Spawning happens in the constructor, so work starts where the object is declared and not where
  // result() is awaited. Declaring several of these before the first await is what lets the
  // sources overlap.
  SourceTask(const Executor& executor, Awaitable<T> task) : group_(executor) {
    group_.spawn(std::move(task));
  }
  // Turns an exception of whatever type into nullopt, so the run needs just one `if` for each
  // source. The group holds a single task, so call this once per object.
  Awaitable<std::optional<T>> result() {
    try {
      co_return co_await group_.next();
    } catch (...) {
      co_return std::nullopt;
    }
  }

 private:
  TaskGroup<T> group_;
};

// Moves the elements across and leaves `more` with moved-from values. Callers must read what they
// need from it, such as host names, beforehand.
template <class T>
void append(std::vector<T>& into, std::vector<T>&& more) {
  into.insert(into.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Source calls made from inside a task of their own, so that the function object the run
// holds is not needed once the task has started.
template <class R, class F, class... A>
Awaitable<R> call(F f, A... args) {
  co_return co_await f(std::move(args)...);
}

}  // namespace

// Notices change the wording but not the outcome: 2 issues and 3 devices give "Scan complete with
// 2 notice(s) — found 3 device(s)". A run that finds nothing still reads as complete, with 0
// devices.
std::string discovery_done_phase(std::size_t issues, std::size_t devices) {
  if (issues > 0) {
    return "Scan complete with " + std::to_string(issues) + " notice(s) \u2014 found " +
           std::to_string(devices) + " device(s)";
  }
  return "Scan complete \u2014 found " + std::to_string(devices) + " device(s)";
}

// Sanitizing sits inside the try as well, so a record that cannot be sanitized is dropped just
// like one the sink refuses.
void emit_progress(DiscoveryProgressSink& app, const DiscoveryProgress& progress) {
  try {
    app.emit_discovery_progress(sanitize_discovery_progress(progress));
  } catch (...) {
    // A failed emit is dropped; the run goes on.
  }
}

Awaitable<DiscoveryRunResult> run_discovery_with(DiscoverySources sources,
                                                 std::vector<std::string> seed_hosts,
                                                 std::vector<DeviceRoute> saved_routes,
                                                 std::shared_ptr<DiscoveryProgressSink> app,
                                                 std::uint64_t run_id, bool include_subnet_sweep) {
  const Executor executor = co_await boost::asio::this_coro::executor;
  std::vector<DeviceRoute> routes;
  std::vector<DiscoveryIssue> issues;
  // Copies `issues` as it stands at the call, so each record carries the notices gathered so far.
  // The captures are references into this coroutine's frame, so the lambda must not outlive it.
  auto progress = [&](std::string phase, std::vector<DeviceSummary> devices) {
    DiscoveryProgress p;
    p.run_id = run_id;
    p.phase = std::move(phase);
    p.devices = std::move(devices);
    p.issues = issues;
    return p;
  };

  // 2. The saved catalogue as it is.
  emit_progress(*app, progress(std::string(kPhaseStart), group_routes_into_devices(saved_routes)));

  // 3. Known hosts: trimmed, first spelling of a case-insensitive duplicate, at most 16.
  std::vector<std::string> known_hosts;
  // Holds the lower-case forms for the duplicate test, while `known_hosts` keeps the original
  // spelling: " Printer.local" followed by "printer.LOCAL" leaves just "Printer.local".
  std::set<std::string> seen_lower;
  for (const auto& seed : seed_hosts) {
    const std::string_view trimmed = trim_white_space(seed);
    if (trimmed.empty() || !seen_lower.insert(ascii_lowercase(trimmed)).second) continue;
    if (known_hosts.size() >= kMaxKnownHosts) continue;
    known_hosts.emplace_back(trimmed);
  }

  // 4. Every source at once.
  using Routes = std::vector<DeviceRoute>;
  // The list is passed as a copy because the sweep and late verification read `known_hosts` again
  // further down.
  SourceTask<Routes> known(executor, call<Routes>(sources.known_hosts, known_hosts));
  SourceTask<RouteInventory> mdns(executor,
                                  call<RouteInventory>(sources.mdns, std::chrono::nanoseconds(kMdnsWindow),
                                                       std::chrono::nanoseconds(kMdnsServiceBudget)));
  SourceTask<WsdProbeOutcome> wsd(executor,
                                  call<WsdProbeOutcome>(sources.wsd, std::chrono::nanoseconds(kWsdWindow),
                                                        std::chrono::nanoseconds(kWsdMetadataTimeout)));
  SourceTask<RouteInventory> queues(executor, call<RouteInventory>(sources.print_queues));
  SourceTask<RouteInventory> ica(
      executor, call<RouteInventory>(sources.ica_scanners, std::chrono::nanoseconds(kIcaTimeout)));
  SourceTask<RouteInventory> usb(executor, call<RouteInventory>(sources.ipp_usb));
  SourceTask<RouteInventory> sane(executor, call<RouteInventory>(sources.sane_scanners));

  // From here the sources are awaited in a fixed order, not in the order they end: a slow early
  // one delays the handling of the later results, not their work.
  // 5. Print queues.
  std::vector<std::string> queue_hosts;
  // The hosts are collected before the routes are moved out below. They are not probed here but
  // wait for late verification.
  if (auto found = co_await queues.result()) {
    for (const auto& route : found->routes) {
      if (!route.host) continue;
      const std::string_view host = trim_white_space(*route.host);
      if (!host.empty()) queue_hosts.emplace_back(host);
    }
    append(routes, std::move(found->routes));
    append(issues, std::move(found->issues));
  }

  // 6. Known hosts verified.
  std::set<std::string> verified_host_keys;
  // An empty answer sends no record, since the device list would be unchanged by it. The keys
  // gathered here keep hosts that are already verified out of the sweep.
  if (auto found = co_await known.result(); found && !found->empty()) {
    for (const auto& route : *found) {
      if (route.host) verified_host_keys.insert(host_key(*route.host));
    }
    append(routes, std::move(*found));
    // The merge gets `routes` as a copy, because the list keeps growing. Interim merges pass true
    // whatever the issues are; the final merge passes true only if an issue was recorded.
    emit_progress(*app, progress(std::string(kPhaseKnownChecked),
                                 group_routes_into_devices(merge_routes(saved_routes, routes, true))));
  }

  // 7-8. The ARP table, then the sweep list.
  std::vector<std::string> arp_hosts;
  // The ARP source is optional; without it, or when it fails, the list stays empty and the sweep
  // relies on the known hosts. The tasks started earlier go on while this one is awaited.
  if (sources.arp_hosts) {
    SourceTask<std::vector<std::string>> arp(executor, call<std::vector<std::string>>(sources.arp_hosts));
    arp_hosts = (co_await arp.result()).value_or(std::vector<std::string>{});
  }
  std::vector<std::string> sweep_hosts;
  for (auto& host : arp_hosts) {
    // The cap counts only the ARP hosts that are kept: verified ones are skipped without using a
    // place, and the known hosts added below come on top of it.
    if (sweep_hosts.size() >= kMaxArpSweepHosts) break;
    if (verified_host_keys.contains(host_key(host))) continue;
    sweep_hosts.push_back(std::move(host));
  }
  for (const auto& host : known_hosts) {
    if (verified_host_keys.contains(host_key(host))) continue;
    // A known host that the ARP table has already supplied is not listed twice.
    if (std::find(sweep_hosts.begin(), sweep_hosts.end(), host) != sweep_hosts.end()) continue;
    sweep_hosts.push_back(host);
  }

  // 9. The sweep.
  SweepPlan plan;
  plan.hosts = std::move(sweep_hosts);
  plan.connect_timeout = kSweepConnect;
  plan.probe_timeout = kSweepProbe;
  plan.max_hosts = kSweepMaxHosts;
  plan.concurrency = kSweepConcurrency;
  plan.include_subnet_sweep = include_subnet_sweep;
  // Started here but awaited in step 14, so it runs while the helper, ipp-usb, mDNS and
  // WS-Discovery results are collected.
  SourceTask<SweepResult> sweep(executor, call<SweepResult>(sources.sweep, std::move(plan)));

  // 10-11. The helper's scanners, then ipp-usb.
  for (SourceTask<RouteInventory>* source : {&ica, &usb}) {
    if (auto found = co_await source->result()) {
      append(routes, std::move(found->routes));
      append(issues, std::move(found->issues));
    }
  }

  // 12. mDNS, with its record only when the browse returned.
  if (auto found = co_await mdns.result()) {
    append(routes, std::move(found->routes));
    append(issues, std::move(found->issues));
    emit_progress(*app, progress(std::string(kPhaseSourcesDone),
                                 group_routes_into_devices(merge_routes(saved_routes, routes, true))));
  }

  // 13. WS-Discovery.
  std::vector<std::string> wsd_hosts;
  if (auto found = co_await wsd.result()) {
    append(routes, std::move(found->routes));
    wsd_hosts = std::move(found->hosts);
    append(issues, std::move(found->issues));
  }

  // 14. The sweep's result.
  std::uint64_t hosts_scanned = 0;
  // If the sweep fails, `hosts_scanned` stays 0 in the final record.
  if (auto found = co_await sweep.result()) {
    hosts_scanned = found->hosts_scanned;
    append(routes, std::move(found->routes));
    append(issues, std::move(found->issues));
  }

  // 15. Late verification (its own pause and bounds).
  if (sources.late_hosts) {
    // The choice looks at the routes gathered so far, so it has to come after the sweep's routes
    // are appended. SANE routes are not among them yet. An empty choice starts no task.
    auto late_hosts = sources.late_hosts(known_hosts, wsd_hosts, queue_hosts, routes);
    if (!late_hosts.empty()) {
      SourceTask<Routes> late(executor, call<Routes>(sources.late_verification, std::move(late_hosts)));
      if (auto found = co_await late.result()) append(routes, std::move(*found));
    }
  }

  // 16. SANE.
  if (auto found = co_await sane.result()) {
    append(routes, std::move(found->routes));
    append(issues, std::move(found->issues));
  }

  // 17-20. Final merge and record.
  DiscoveryRunResult result;
  // `routes` is given up here and must not be read afterwards; from now on `result.routes` is the
  // list.
  result.routes = merge_routes(saved_routes, std::move(routes), !issues.empty());
  auto devices = group_routes_into_devices(result.routes);
  std::string phase = discovery_done_phase(issues.size(), devices.size());
  // Built after the last append to `issues`, so the record holds every notice of the run. Only
  // this record has the scanned count and the complete flag set by the run.
  result.progress = progress(std::move(phase), std::move(devices));
  result.progress.hosts_scanned = hosts_scanned;
  result.progress.complete = true;
  // Asked last, when the phases that probe hosts have been awaited, so that their answers are
  // included.
  if (sources.answering_hosts) result.answering_hosts = sources.answering_hosts();
  co_return result;
}

}  // namespace tolv

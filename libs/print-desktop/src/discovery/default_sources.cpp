// The real sources of a discovery run, kept apart from the run itself so that tests of the run
// need none of them.
#include <utility>

#include "print_core/discovery/known_hosts.hpp"
#include "print_core/discovery/mdns_source.hpp"
#include "print_core/discovery/verify_once.hpp"
#include "print_desktop/apple_bridge/apple_bridge.hpp"
#include "print_desktop/arp/arp_table.hpp"
#include "print_desktop/cups/print_queue.hpp"
#include "print_desktop/discovery/run_discovery.hpp"
#include "print_desktop/proc_group/command_async.hpp"
#include "print_desktop/sane/sane_scanner.hpp"
#include "print_desktop/usb/ipp_usb.hpp"

namespace tolv {
namespace {

Awaitable<RouteInventory> mdns_inventory(std::chrono::nanoseconds window, std::chrono::nanoseconds budget) {
  auto found = co_await browse_mdns(window, budget);
  co_return RouteInventory{std::move(found.routes), std::move(found.issues)};
}

Awaitable<RouteInventory> print_queue_inventory() {
  co_return co_await run_blocking([] { return list_cups_queues(); });
}

Awaitable<RouteInventory> sane_inventory() {
  co_return co_await run_blocking([] { return list_sane_scanners(); });
}

Awaitable<RouteInventory> ica_inventory(std::chrono::nanoseconds timeout) {
  co_return co_await run_blocking([timeout] { return list_ica_scanners(timeout); });
}

Awaitable<std::vector<std::string>> arp_inventory() {
  auto command = run_command_async(arp_command());
  auto run = co_await std::move(command);
  co_return arp_hosts_from_run(run);
}

// The three verification phases take the run's one verifier as an argument of their own: a
// defaulted class argument of a coroutine is not safe on GCC 12.
Awaitable<std::vector<DeviceRoute>> known_inventory(std::vector<std::string> hosts, HostVerifier verifier) {
  co_return co_await verify_known_hosts(std::move(hosts), std::move(verifier));
}

Awaitable<std::vector<DeviceRoute>> late_inventory(std::vector<std::string> hosts, HostVerifier verifier) {
  co_return co_await run_late_verification(std::move(hosts), std::move(verifier));
}

Awaitable<SweepResult> sweep_inventory(SweepPlan plan, HostVerifier verifier) {
  co_return co_await run_sweep(std::move(plan), std::move(verifier));
}

Awaitable<WsdProbeOutcome> wsd_inventory(std::chrono::nanoseconds window, std::chrono::nanoseconds timeout) {
  auto probe = wsd_probe(window, timeout);
  co_return co_await std::move(probe);
}

}  // namespace

DiscoverySources default_discovery_sources() {
  DiscoverySources s;
  // A host that two phases list is verified once: the later phase takes the first one's routes.
  const HostVerifier verifier = verify_each_host_once(&verify_host);
  s.known_hosts = [verifier](std::vector<std::string> hosts) {
    return known_inventory(std::move(hosts), verifier);
  };
  s.mdns = &mdns_inventory;
  s.wsd = &wsd_inventory;
  s.print_queues = &print_queue_inventory;
  s.ica_scanners = &ica_inventory;
  s.ipp_usb = [] { return probe_ipp_usb(); };
  s.sane_scanners = &sane_inventory;
  s.arp_hosts = &arp_inventory;
  s.sweep = [verifier](SweepPlan plan) { return sweep_inventory(std::move(plan), verifier); };
  s.late_verification = [verifier](std::vector<std::string> hosts) {
    return late_inventory(std::move(hosts), verifier);
  };
  s.late_hosts = &late_verification_hosts;
  return s;
}

Awaitable<DiscoveryRunResult> run_discovery(std::vector<std::string> seed_hosts,
                                            std::vector<DeviceRoute> saved_routes,
                                            std::shared_ptr<DiscoveryProgressSink> app, std::uint64_t run_id,
                                            bool include_subnet_sweep) {
  auto run = run_discovery_with(default_discovery_sources(), std::move(seed_hosts), std::move(saved_routes),
                                std::move(app), run_id, include_subnet_sweep);
  co_return co_await std::move(run);
}

}  // namespace tolv

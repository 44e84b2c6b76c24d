// The real sources of a discovery run, kept apart from the run itself so that tests of the run
// need none of them.
#include <mutex>
#include <set>
#include <utility>

#include "print_core/discovery/known_hosts.hpp"
#include "print_core/discovery/mdns_source.hpp"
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
  const auto run = co_await run_command_async(arp_command());
  co_return arp_hosts_from_run(run);
}

// The hosts of one run that took a TCP connection on a port of the host ladder, whichever phase
// probed them. Host tasks of several phases add to it at once.
class AnsweringHosts {
 public:
  void add(const std::string& host) {
    const std::lock_guard lock(mutex_);
    hosts_.insert(host);
  }
  std::vector<std::string> list() const {
    const std::lock_guard lock(mutex_);
    return {hosts_.begin(), hosts_.end()};
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> hosts_;
};

using PortProbe = std::function<Awaitable<bool>(std::string, std::uint16_t, std::chrono::nanoseconds)>;

Awaitable<bool> port_open_noting(PortProbe probe, std::shared_ptr<AnsweringHosts> answering, std::string host,
                                 std::uint16_t port, std::chrono::nanoseconds timeout) {
  const bool open = co_await probe(host, port, timeout);
  if (open) answering->add(host);
  co_return open;
}

// The ladder over `probing`, noting every host that takes TCP on one of its ports. Each call
// climbs the whole ladder: the phases of a run look again at the hosts an earlier one listed.
HostVerifier noting_verifier(HostProbing probing, std::shared_ptr<AnsweringHosts> answering) {
  PortProbe probe = std::move(probing.port_open);
  probing.port_open = [probe, answering](std::string host, std::uint16_t port,
                                         std::chrono::nanoseconds timeout) {
    return port_open_noting(probe, answering, std::move(host), port, timeout);
  };
  return [probing](std::string host, std::chrono::nanoseconds connect_timeout,
                   std::chrono::nanoseconds probe_timeout) {
    return verify_host_with(std::move(host), connect_timeout, probe_timeout, probing);
  };
}

// The three verification phases take the run's verifier as an argument of their own: a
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
  co_return co_await wsd_probe(window, timeout);
}

}  // namespace

DiscoverySources default_discovery_sources(HostProbing probing) {
  DiscoverySources s;
  const auto answering = std::make_shared<AnsweringHosts>();
  const HostVerifier verifier = noting_verifier(std::move(probing), answering);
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
  s.answering_hosts = [answering] { return answering->list(); };
  return s;
}

Awaitable<DiscoveryRunResult> run_discovery(std::vector<std::string> seed_hosts,
                                            std::vector<DeviceRoute> saved_routes,
                                            std::shared_ptr<DiscoveryProgressSink> app, std::uint64_t run_id,
                                            bool include_subnet_sweep) {
  co_return co_await run_discovery_with(default_discovery_sources(default_host_probing()),
                                        std::move(seed_hosts), std::move(saved_routes), std::move(app),
                                        run_id, include_subnet_sweep);
}

}  // namespace tolv

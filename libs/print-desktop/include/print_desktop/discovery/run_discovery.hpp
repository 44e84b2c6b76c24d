// One discovery run: every source asked at once (known hosts, mDNS/DNS-SD, WS-Discovery, the
// print queues, the helper's scanners, ipp-usb, SANE, the ARP table and the LAN sweep, then a
// late second look), everything merged with the previous catalogue and grouped into devices.
// Progress goes out up to three times through a sink the application provides (the saved
// catalogue, then after the known hosts and after mDNS, in that order); the final record is
// returned, not sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "print_core/discovery/sweep.hpp"
#include "print_core/model/device_route.hpp"
#include "print_core/model/discovery_progress.hpp"
#include "print_core/net/runtime.hpp"
#include "print_core/wsd/wsd_probe.hpp"
#include "print_desktop/sources/route_inventory.hpp"

namespace tolv {

inline constexpr std::string_view kDiscoveryProgressEvent = "discovery:progress";
inline constexpr std::string_view kPhaseStart = "Checking Bonjour, local network, and saved OS devices\u2026";
inline constexpr std::string_view kPhaseKnownChecked =
    "Known printers checked; finishing Bonjour & LAN sweep\u2026";
inline constexpr std::string_view kPhaseSourcesDone =
    "Bonjour & OS scanners complete; finishing WS-Discovery & LAN sweep\u2026";
inline constexpr std::size_t kMaxKnownHosts = 16;
inline constexpr std::size_t kMaxArpSweepHosts = 128;

// "Scan complete with {issues} notice(s) — found {devices} device(s)", or without notices
// "Scan complete — found {devices} device(s)".
std::string discovery_done_phase(std::size_t issues, std::size_t devices);

// Where the run's progress records go (the application emits them as "discovery:progress").
// Called from the run's task; a failure to deliver is the sink's own business.
class DiscoveryProgressSink {
 public:
  virtual ~DiscoveryProgressSink() = default;
  virtual void emit_discovery_progress(const DiscoveryProgress& progress) = 0;
};

// Hands the sink the record's sanitize_discovery_progress copy: the one sanitation of a
// mid-run record.
void emit_progress(DiscoveryProgressSink& app, const DiscoveryProgress& progress);

struct DiscoveryRunResult {
  std::vector<DeviceRoute> routes;  // merged with the previous catalogue
  DiscoveryProgress progress;       // the final record: complete, not yet emitted
  // The hosts, as the host ladder wrote them, that took a TCP connection on one of its ports
  // in this run, each once, whether or not they gave a route.
  std::vector<std::string> answering_hosts;
};

// The sources of a run, so that tests can hold them; default_discovery_sources() gives the
// real ones.
struct DiscoverySources {
  std::function<Awaitable<std::vector<DeviceRoute>>(std::vector<std::string> hosts)> known_hosts;
  std::function<Awaitable<RouteInventory>(std::chrono::nanoseconds window,
                                          std::chrono::nanoseconds per_service)>
      mdns;
  std::function<Awaitable<WsdProbeOutcome>(std::chrono::nanoseconds window,
                                           std::chrono::nanoseconds metadata_timeout)>
      wsd;
  std::function<Awaitable<RouteInventory>()> print_queues;
  std::function<Awaitable<RouteInventory>(std::chrono::nanoseconds timeout)> ica_scanners;
  std::function<Awaitable<RouteInventory>()> ipp_usb;
  std::function<Awaitable<RouteInventory>()> sane_scanners;
  std::function<Awaitable<std::vector<std::string>>()> arp_hosts;
  std::function<Awaitable<SweepResult>(SweepPlan plan)> sweep;
  std::function<Awaitable<std::vector<DeviceRoute>>(std::vector<std::string> late_hosts)> late_verification;
  // The late list from the known, WS-Discovery and print-queue hosts and the routes so far.
  std::function<std::vector<std::string>(
      const std::vector<std::string>& known_hosts, const std::vector<std::string>& wsd_hosts,
      const std::vector<std::string>& queue_hosts, const std::vector<DeviceRoute>& routes)>
      late_hosts;
  // The hosts that took TCP on a ladder port so far (none when unset); read once, at the end.
  std::function<std::vector<std::string>()> answering_hosts;
};

// The sources of one run, its host ladder over `probing` (default_host_probing() for the
// real world). The known hosts, the sweep and the late verification each climb the whole
// ladder for every host they list, with their own time-outs.
DiscoverySources default_discovery_sources(HostProbing probing);

// Runs the whole discovery and returns the merged routes with the final progress record
// (complete, never canceled). Never fails. `saved_routes` is the catalogue before the run.
Awaitable<DiscoveryRunResult> run_discovery(std::vector<std::string> seed_hosts,
                                            std::vector<DeviceRoute> saved_routes,
                                            std::shared_ptr<DiscoveryProgressSink> app, std::uint64_t run_id,
                                            bool include_subnet_sweep);

Awaitable<DiscoveryRunResult> run_discovery_with(DiscoverySources sources,
                                                 std::vector<std::string> seed_hosts,
                                                 std::vector<DeviceRoute> saved_routes,
                                                 std::shared_ptr<DiscoveryProgressSink> app,
                                                 std::uint64_t run_id, bool include_subnet_sweep);

}  // namespace tolv

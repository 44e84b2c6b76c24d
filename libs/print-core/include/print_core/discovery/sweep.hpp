// The LAN sweep: the host verification ladder over a list of hosts, many at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "print_core/discovery/verify_host.hpp"
#include "print_core/model/device_route.hpp"
#include "print_core/model/discovery_progress.hpp"
#include "print_core/net/runtime.hpp"

namespace tolv {

struct SweepPlan {
  std::vector<std::string> hosts;
  std::chrono::nanoseconds connect_timeout = kSweepConnectTimeout;
  std::chrono::nanoseconds probe_timeout = kSweepProbeTimeout;
  std::size_t max_hosts = 256;
  std::size_t concurrency = 32;  // below 5 the sweep uses 4
  bool include_subnet_sweep = false;
};

struct SweepResult {
  std::vector<DeviceRoute> routes;     // in host-list order
  std::uint64_t hosts_scanned = 0;     // hosts in the final list, answering or not
  std::vector<DiscoveryIssue> issues;  // always empty
};

// The final host list of a plan: subnet_sweep_hosts when the plan asks for the subnets
// (reads the interfaces), else the plan's hosts trimmed, blank ones and exact
// duplicates dropped, at most max_hosts.
std::vector<std::string> sweep_host_list(const SweepPlan& plan);

// The permits of a sweep: the plan's concurrency, or 4 when it is below 5.
std::size_t sweep_permits(std::size_t concurrency);

// Verifies every host of the list with at most sweep_permits(concurrency) at once. Never fails.
// (No defaulted arguments: GCC 12 destroys a coroutine's defaulted class argument twice.)
Awaitable<SweepResult> run_sweep(SweepPlan plan);
Awaitable<SweepResult> run_sweep(SweepPlan plan, HostVerifier verifier);

}  // namespace tolv

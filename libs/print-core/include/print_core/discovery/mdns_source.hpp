// The mDNS/DNS-SD source of a discovery run: browse the seven print and scan service types for
// a window, then check each new service (IPP capabilities, eSCL capabilities, or a standby LPD
// or raw route from the advertisement alone), at most 16 checks at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "print_core/discovery/mdns_browser.hpp"
#include "print_core/discovery/mdns_records.hpp"
#include "print_core/model/device_route.hpp"
#include "print_core/model/discovery_progress.hpp"
#include "print_core/net/runtime.hpp"
#include "print_core/net/semaphore.hpp"

namespace tolv {

inline constexpr std::size_t kMdnsMaxRecords = 64;
inline constexpr std::size_t kMdnsEventsPerPass = 128;
inline constexpr std::chrono::milliseconds kMdnsPassPause{60};
inline constexpr std::size_t kMdnsCheckPermits = 16;

struct MdnsBrowseResult {
  std::vector<DeviceRoute> routes;
  std::vector<DiscoveryIssue> issues;
};

// "print": the LPD queue of a service without a resource path.
std::string default_queue_name();

// Checks one service and gives its route, or none when the check fails or the type gives none.
Awaitable<std::optional<DeviceRoute>> resolve_mdns_service(MdnsService service,
                                                           std::chrono::nanoseconds budget);

using MdnsServiceCheck = std::function<Awaitable<std::optional<DeviceRoute>>(
    MdnsService service, std::chrono::nanoseconds budget)>;

// Waits for a permit, runs the check while holding it and gives the permit back.
Awaitable<std::optional<DeviceRoute>> resolve_mdns_service_task(MdnsService service,
                                                                std::chrono::nanoseconds budget,
                                                                AsyncSemaphore semaphore,
                                                                MdnsServiceCheck check);

struct MdnsBrowseOptions {
  MdnsBrowserOptions browser;
  MdnsServiceCheck check;  // empty: resolve_mdns_service
};

// Never fails; a browser that cannot start gives the one "unavailable" issue at once.
Awaitable<MdnsBrowseResult> browse_mdns(std::chrono::nanoseconds window, std::chrono::nanoseconds budget);
Awaitable<MdnsBrowseResult> browse_mdns_with(std::chrono::nanoseconds window, std::chrono::nanoseconds budget,
                                             MdnsBrowseOptions options);

}  // namespace tolv

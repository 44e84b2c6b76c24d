// The WS-Discovery source of a discovery run: three Probes multicast over UDP, the ProbeMatch
// replies of a short window, one WS-Transfer Get per device, and the WSD catalogue routes made
// from them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "print_core/model/device_route.hpp"
#include "print_core/model/discovery_progress.hpp"
#include "print_core/net/runtime.hpp"
#include "print_core/wsd/wsd_messages.hpp"

namespace tolv {

inline constexpr std::uint16_t kWsdPort = 3702;
inline constexpr std::size_t kWsdRecvBufferBytes = 16384;
inline constexpr std::chrono::milliseconds kWsdRecvTick{250};
inline constexpr std::size_t kWsdMaxCandidates = 64;
inline constexpr std::size_t kWsdFetchPermits = 8;
inline constexpr std::uint16_t kWsdRoutePriority = 85;
inline constexpr std::size_t kWsdReplyLimitBytes = 262144;
inline constexpr std::chrono::seconds kWsdConnectTimeoutCap{2};

struct WsdProbeOutcome {
  std::vector<DeviceRoute> routes;
  std::vector<std::string> hosts;  // distinct route hosts, in order of first appearance
  std::vector<DiscoveryIssue> issues;
};

// One WS-Transfer Get to a transport address; nothing on any failure.
Awaitable<std::optional<WsdMetadata>> wsd_transfer_get(std::string xaddr, std::chrono::nanoseconds timeout);

struct WsdProbeOptions {
  // Where the Probes go; tests point it at a responder of their own.
  std::string multicast_address = "239.255.255.250";
  std::uint16_t port = kWsdPort;
};

// Never fails: a socket that cannot be opened is the one issue. (No default argument: GCC 12
// destroys a coroutine's defaulted class argument twice.)
Awaitable<WsdProbeOutcome> wsd_probe(std::chrono::nanoseconds window,
                                     std::chrono::nanoseconds metadata_timeout);
Awaitable<WsdProbeOutcome> wsd_probe_with(std::chrono::nanoseconds window,
                                          std::chrono::nanoseconds metadata_timeout, WsdProbeOptions options);

}  // namespace tolv

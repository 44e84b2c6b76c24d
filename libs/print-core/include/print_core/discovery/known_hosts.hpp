// The two verification rounds of a discovery run besides the sweep: the known hosts at its
// start, and the late second look at hosts other sources saw. Both only add routes.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "print_core/discovery/verify_host.hpp"
#include "print_core/model/device_route.hpp"
#include "print_core/net/runtime.hpp"
#include "print_core/uri/authority_text.hpp"  // host_key

namespace tolv {

inline constexpr std::size_t kKnownVerifyPermits = 4;
inline constexpr std::size_t kLateVerifyPermits = 4;
inline constexpr std::size_t kMaxLateHosts = 16;
inline constexpr std::chrono::milliseconds kLateVerifyPause{150};

// This machine's own addresses, which no round verifies: 127.0.0.0/8, ::1 and their
// IPv4-mapped form ::ffff:127.0.0.0/104.
bool is_loopback_address(const boost::asio::ip::address& address);
// A host key that names this machine: "localhost", or a loopback address literal (IPv6 with or
// without brackets).
bool is_loopback_key(std::string_view key);

// Verifies the hosts four at a time (1 s connect, 2.5 s per protocol check) and returns their
// routes in the order the verifications end. An empty list returns at once. Never fails.
// (No defaulted arguments: GCC 12 destroys a coroutine's defaulted class argument twice.)
Awaitable<std::vector<DeviceRoute>> verify_known_hosts(std::vector<std::string> hosts);
Awaitable<std::vector<DeviceRoute>> verify_known_hosts(std::vector<std::string> hosts, HostVerifier verifier);

// The hosts of the routes that are online_now or connection_only and have a host, as they
// stand (not trimmed, duplicates kept).
std::vector<std::string> reachable_route_hosts(const std::vector<DeviceRoute>& routes);

struct LateVerificationList {
  std::vector<std::string> late_hosts;  // trimmed, spelled as first offered; at most 16
  std::unordered_set<std::string> late_seen_keys;
};

// Offers one host to the late list: passed over when the list is full, the host is blank,
// localhost or a loopback address, already listed (by host key), or already has both an
// online IPP route and an online eSCL route in `routes`.
void push_late_verification_host(std::string_view host, LateVerificationList& list,
                                 const std::vector<DeviceRoute>& routes);

// The late list of a run: the known hosts, the WS-Discovery hosts, the print-queue hosts and
// reachable_route_hosts(routes), offered in that order.
std::vector<std::string> late_verification_hosts(const std::vector<std::string>& known_hosts,
                                                 const std::vector<std::string>& wsd_hosts,
                                                 const std::vector<std::string>& queue_hosts,
                                                 const std::vector<DeviceRoute>& routes);

// Verifies the late hosts: nothing (and no pause) for an empty list; else a 150 ms pause, then
// four at a time (1 s, 2.5 s), the routes in the order the verifications end. Dropping the
// operation stops the verifications still running.
Awaitable<std::vector<DeviceRoute>> run_late_verification(std::vector<std::string> late_hosts);
Awaitable<std::vector<DeviceRoute>> run_late_verification(std::vector<std::string> late_hosts,
                                                          HostVerifier verifier);

}  // namespace tolv

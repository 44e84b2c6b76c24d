// The host lists of the verification rounds: host keys, the late list and the sweep list.
#include <boost/asio/ip/address.hpp>
#include <unordered_set>

#include "print_core/discovery/known_hosts.hpp"
#include "print_core/discovery/lan_hosts.hpp"
#include "print_core/discovery/sweep.hpp"
#include "print_core/net/host_lookup.hpp"
#include "print_core/sanitize/unicode_text.hpp"

namespace tolv {

namespace {

// The key must already be in host_key form, because the loop converts the route's own host before
// comparing. A route that is ConnectionOnly, or that has no host, does not count.
bool has_online_route(const std::vector<DeviceRoute>& routes, ExecutionAdapter adapter,
                      const std::string& key) {
  for (const DeviceRoute& route : routes) {
    if (route.adapter == adapter && route.reachability == Reachability::OnlineNow && route.host &&
        host_key(*route.host) == key) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool is_loopback_address(const boost::asio::ip::address& address) {
  if (address.is_v4()) {
    return address.to_v4().is_loopback();
  }
  const boost::asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) {
    // A dual-stack socket reaches 127.0.0.1 through ::ffff:127.0.0.1.
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).is_loopback();
  }
  return v6.is_loopback();
}

// Expects a normalised key, since "localhost" is matched exactly. A key that does not parse as an
// address gives false.
bool is_loopback_key(std::string_view key) {
  if (key == "localhost") {
    return true;
  }
  const auto address = parse_address_literal(key);
  return address && is_loopback_address(*address);
}

std::vector<std::string> reachable_route_hosts(const std::vector<DeviceRoute>& routes) {
  std::vector<std::string> hosts;
  for (const DeviceRoute& route : routes) {
    if ((route.reachability == Reachability::OnlineNow ||
         route.reachability == Reachability::ConnectionOnly) &&
        route.host) {
      hosts.push_back(*route.host);
    }
  }
  return hosts;
}

void push_late_verification_host(std::string_view host, LateVerificationList& list,
                                 const std::vector<DeviceRoute>& routes) {
  if (list.late_hosts.size() >= kMaxLateHosts) {
    return;
  }
  const std::string_view trimmed = trim_white_space(host);
  const std::string key = host_key(trimmed);
  if (is_loopback_key(key) || trimmed.empty()) {
    return;
  }
  // Both adapters must be online for the host to be skipped. One with an OnlineNow Ipp route but a
  // ConnectionOnly Escl route is still queued for another attempt.
  if (has_online_route(routes, ExecutionAdapter::Ipp, key) &&
      has_online_route(routes, ExecutionAdapter::Escl, key)) {
    return;  // already confirmed as a printer and as a scanner
  }
  // Repeats are judged by key, but the list keeps the trimmed spelling that came first. The key is
  // recorded after the filters above, so a rejected host leaves no trace in the set.
  if (!list.late_seen_keys.insert(key).second) {
    return;
  }
  list.late_hosts.emplace_back(trimmed);
}

// The order of the sources matters once kMaxLateHosts is reached: known hosts take the places
// first, then WSD hosts, queue hosts and route hosts.
std::vector<std::string> late_verification_hosts(const std::vector<std::string>& known_hosts,
                                                 const std::vector<std::string>& wsd_hosts,
                                                 const std::vector<std::string>& queue_hosts,
                                                 const std::vector<DeviceRoute>& routes) {
  LateVerificationList list;
  for (const auto* hosts : {&known_hosts, &wsd_hosts, &queue_hosts}) {
    for (const std::string& host : *hosts) {
      push_late_verification_host(host, list, routes);
    }
  }
  for (const std::string& host : reachable_route_hosts(routes)) {
    push_late_verification_host(host, list, routes);
  }
  // late_hosts is a member of a local, not a local itself, so without std::move the return would
  // copy it.
  return std::move(list.late_hosts);
}

// Without a subnet sweep, repeats are compared as trimmed text and not by host_key, so two
// spellings that differ in letter case both stay.
std::vector<std::string> sweep_host_list(const SweepPlan& plan) {
  if (plan.include_subnet_sweep) {
    return subnet_sweep_hosts(plan.hosts, plan.max_hosts);
  }
  std::vector<std::string> hosts;
  std::unordered_set<std::string> seen;
  for (const std::string& host : plan.hosts) {
    // The cap counts accepted hosts, so blanks and repeats take no place. A max_hosts of 0 gives
    // an empty list.
    if (hosts.size() >= plan.max_hosts) {
      break;
    }
    const std::string_view trimmed = trim_white_space(host);
    if (!trimmed.empty() && seen.emplace(trimmed).second) {
      hosts.emplace_back(trimmed);
    }
  }
  return hosts;
}

// Four is the floor: a concurrency of 0 or 2 gives 4, while 5 gives 5.
std::size_t sweep_permits(std::size_t concurrency) { return concurrency >= 5 ? concurrency : 4; }

}  // namespace tolv

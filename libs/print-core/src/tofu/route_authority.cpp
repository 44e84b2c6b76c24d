/*
 * Collects the host keys of routes that are online now, name a host and use a TLS scheme; the set
 * merges routes whose hosts share a key.
 */
#include "print_core/tofu/route_authority.hpp"

#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/uri/authority_text.hpp"
#include "print_core/uri/device_uri_key.hpp"

namespace tolv {

std::set<std::string> tls_route_authority_host(const std::vector<DeviceRoute>& routes) {
  std::set<std::string> hosts;
  for (const auto& route : routes) {
    if (route.reachability != Reachability::OnlineNow || !route.host) {
      continue;
    }
    if (!uri_has_tls_scheme(route.uri)) {
      continue;
    }
    hosts.insert(host_key(*route.host));
  }
  return hosts;
}

}  // namespace tolv

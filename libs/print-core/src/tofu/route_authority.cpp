#include "print_core/tofu/route_authority.hpp"

#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/uri/authority_text.hpp"

namespace tolv {

std::set<std::string> tls_route_authority_host(const std::vector<DeviceRoute>& routes) {
  std::set<std::string> hosts;
  for (const auto& route : routes) {
    if (route.reachability != Reachability::OnlineNow || !route.host) {
      continue;
    }
    if (!starts_with_ascii_ci(route.uri, "ipps://") && !starts_with_ascii_ci(route.uri, "https://")) {
      continue;
    }
    hosts.insert(host_key(*route.host));
  }
  return hosts;
}

}  // namespace tolv

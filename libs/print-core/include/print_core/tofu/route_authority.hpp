// The hosts of the routes that speak TLS and were reached just now: the route selection uses
// them, with find_pin, to refuse falling back from TLS to plaintext on the same host.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "print_core/model/device_route.hpp"

namespace tolv {

// For each route online now whose URI begins with "ipps://" or "https://" (ASCII case ignored)
// and which has a host: that host trimmed, without trailing dots, in lower case.
std::set<std::string> tls_route_authority_host(const std::vector<DeviceRoute>& routes);

}  // namespace tolv

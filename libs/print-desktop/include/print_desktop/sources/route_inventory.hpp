// What an inventory source of the discovery run hands back: the routes it found and the
// problems it met. Sources never fail; a problem is an issue.
#pragma once

#include <vector>

#include "print_core/model/device_route.hpp"
#include "print_core/model/discovery_progress.hpp"

namespace tolv {

struct RouteInventory {
  std::vector<DeviceRoute> routes;
  std::vector<DiscoveryIssue> issues;
};

}  // namespace tolv

/*
 * Combines a new discovery result with the previous catalog so that each key, made of adapter, URI
 * and device kind, appears once. New routes win over old ones; an old route that was not found
 * again is carried over as stale or dropped.
 */
#include "print_core/discovery/route_merge.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "print_core/uri/device_uri_key.hpp"

namespace tolv {

CatalogRouteKey catalog_route_key(const DeviceRoute& route) {
  return CatalogRouteKey{route_key(route.adapter, route.uri), route.kind};
}

RoutesByKey best_route_per_key(std::vector<DeviceRoute> routes) {
  RoutesByKey by_key;
  for (auto& route : routes) {
    auto key = catalog_route_key(route);
    const auto at = by_key.find(key);
    if (at == by_key.end()) {
      by_key.emplace(std::move(key), std::move(route));
    } else if (route_preferred(route, at->second)) {
      at->second = std::move(route);
    }
  }
  return by_key;
}

std::vector<DeviceRoute> merge_routes(const std::vector<DeviceRoute>& previous,
                                      std::vector<DeviceRoute> found, bool keep_stale) {
  RoutesByKey by_key = best_route_per_key(std::move(found));
  for (const auto& old : previous) {
    auto key = catalog_route_key(old);
    if (by_key.contains(key)) {
      continue;
    }
    // With keep_stale off, a vanished route survives one merge: it goes from 0 to 1 now and is
    // dropped next time.
    if (!keep_stale && old.stale_generations != 0) {
      continue;
    }
    DeviceRoute carried = old;
    // Raises 0 to 1 but leaves higher counts as they are, so 3 stays 3.
    carried.stale_generations = std::max<std::uint8_t>(old.stale_generations, 1);
    carried.reachability = Reachability::Stale;
    carried.execution_ready = false;
    if (carried.print_caps) {
      carried.print_caps->current = false;
    }
    if (carried.scan_caps) {
      carried.scan_caps->current = false;
    }
    by_key.emplace(std::move(key), std::move(carried));
  }
  std::vector<DeviceRoute> merged;
  merged.reserve(by_key.size());
  for (auto& [key, route] : by_key) {
    merged.push_back(std::move(route));
  }
  return merged;
}

}  // namespace tolv

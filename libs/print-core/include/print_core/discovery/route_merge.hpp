// Route merge: the routes found by one discovery run, one per route key with the better report
// kept, plus the routes of the previous catalogue that were not found again, carried as stale.
#pragma once

#include <compare>
#include <map>
#include <string>
#include <vector>

#include "print_core/model/device_route.hpp"

namespace tolv {

// Identity of a route in the catalogue: the adapter name, "|", the canonical URI key, and the
// route's kind, so that a device answering for printer and scanner over one address (WSD)
// keeps one route of each kind. Ordered by the key text first, then printer before scanner.
struct CatalogRouteKey {
  std::string key;  // route_key(adapter, uri)
  DeviceKind kind = DeviceKind::Printer;

  friend auto operator<=>(const CatalogRouteKey&, const CatalogRouteKey&) = default;
  friend bool operator==(const CatalogRouteKey&, const CatalogRouteKey&) = default;
};

CatalogRouteKey catalog_route_key(const DeviceRoute& route);

using RoutesByKey = std::map<CatalogRouteKey, DeviceRoute>;

// One route per catalogue key, the preferred report kept where a key repeats (consumes `routes`).
RoutesByKey best_route_per_key(std::vector<DeviceRoute> routes);

// `previous`: the catalogue before this run (read only). `found`: this run's routes (consumed).
// `keep_stale` true carries every previous route not found again (stale_generations at least
// 1); false carries only those that were not stale yet and drops the others. The result is
// ordered by catalog_route_key.
std::vector<DeviceRoute> merge_routes(const std::vector<DeviceRoute>& previous,
                                      std::vector<DeviceRoute> found, bool keep_stale);

}  // namespace tolv

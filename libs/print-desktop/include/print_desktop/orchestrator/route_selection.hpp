// Which routes of a device a job tries, in which order: automatic selection (eligible routes,
// the downgrade guard for hosts known to speak TLS, the online-now preference, the remembered
// winner first, one route per key) or exactly the route the user named; and the attempt list
// a job starts from.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/model/device_route.hpp"
#include "print_core/model/enums.hpp"
#include "print_core/model/job_receipt.hpp"
#include "print_core/uri/device_uri_key.hpp"  // uri_has_tls_scheme, uri_has_plaintext_scheme

namespace tolv {

// Absent, empty or exactly "auto" (no trimming, lower case only) selects automatically.
bool is_automatic_route_id(const std::optional<std::string>& route_id);

// The host as the downgrade guard compares it: trimmed, trailing dots dropped, ASCII lower
// case; absent for a route without host.
std::optional<std::string> route_host_key(const DeviceRoute& route);

// Copies of the routes of `kind` that are execution-ready, current and not stale or
// unreachable, in list order.
std::vector<DeviceRoute> eligible_routes(const std::vector<DeviceRoute>& routes, DeviceKind kind);
// The hosts that must not be reached in plaintext: online TLS routes, and hosts holding a pin
// in the registered trust store (port 631 for printers, 443 for scanners).
std::set<std::string> protected_hosts(const std::vector<DeviceRoute>& eligible, DeviceKind kind);
// False for a plaintext route to a protected host.
bool keep_route_without_downgrade(const DeviceRoute& route, const std::set<std::string>& protected_set);
// The ordering: the preferred URI's route first, then lower priority, then smaller URI bytes.
bool route_sort_less(const DeviceRoute& a, const DeviceRoute& b, std::string_view preferred_key);
// The first route of each adapter-and-URI key.
std::vector<DeviceRoute> dedupe_routes(const std::vector<DeviceRoute>& routes);

// Automatic selection; never fails, may be empty. Reads the trust store (blocking file work).
std::vector<DeviceRoute> select_routes(const std::vector<DeviceRoute>& routes, DeviceKind kind,
                                       const std::optional<std::string>& preferred_uri);
std::vector<DeviceRoute> explicit_printer_routes(const std::vector<DeviceRoute>& routes,
                                                 std::string_view route_id);
std::vector<DeviceRoute> explicit_scanner_routes(const std::vector<DeviceRoute>& routes,
                                                 std::string_view route_id);
// What a job or a capture tries, in order: automatic selection for an automatic route id, else
// exactly the named route of `kind`. Automatic selection reads the trust store.
std::vector<DeviceRoute> choose_routes(const std::vector<DeviceRoute>& routes, DeviceKind kind,
                                       const std::optional<std::string>& route_id,
                                       const std::optional<std::string>& preferred_uri);

// The printer capabilities a document inspection plans with. Automatic: those of the first
// printer route that is ready and current, else of the first current one, ready or not. A
// named route: its own when current, and no other route's.
std::optional<PrintCaps> inspection_print_caps(const std::vector<DeviceRoute>& routes,
                                               const std::optional<std::string>& route_id);

// "Ipp (LAN Scan)": the adapter name and the route's source label.
std::string route_label(const DeviceRoute& route);
// One not_tried "Waiting" attempt per route, in order.
std::vector<AttemptRecord> attempts_from_routes(const std::vector<DeviceRoute>& routes);

}  // namespace tolv

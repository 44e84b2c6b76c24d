/*
 * Turns a flat list of discovered routes into one summary per device, sorted by reachability and
 * name. Routes are taken best first; each looks for its device by UUID, then by DNS-SD instance,
 * then by host, and starts a new one when nothing matches. The lookup maps grow with the routes,
 * so an earlier route decides what a later one can join. The first route gives a device its id and
 * base fields; later ones fill gaps, raise reachability and add capabilities.
 */
#include "print_core/discovery/device_grouping.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "print_core/discovery/route_merge.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/tofu/authority.hpp"
#include "print_core/uri/device_uri_key.hpp"

namespace tolv {
namespace {

std::optional<std::string> route_uuid(const DeviceRoute& route) {
  if (route.device_uuid) {
    return route.device_uuid;
  }
  if (route.source_uri) {
    if (auto ref = normalize_dnssd_uri(*route.source_uri)) {
      return ref->uuid;
    }
  }
  return std::nullopt;
}

// An empty instance name would join unrelated services, so it counts as none.
std::optional<std::string> instance_key(const DeviceRoute& route) {
  if (!route.source_uri) {
    return std::nullopt;
  }
  auto ref = normalize_dnssd_uri(*route.source_uri);
  if (!ref || ref->instance.empty()) {
    return std::nullopt;
  }
  return std::move(ref->instance);
}

// Unicode simple lower-case mapping through the C library's UTF-8 locale object (no global
// locale is touched); ASCII folding when that locale is missing.
std::string unicode_lowercase(std::string_view text) {
  static const locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8_locale == static_cast<locale_t>(nullptr)) {
    return ascii_lowercase(text);
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8_at(text, at);
    append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(c.code), utf8_locale)));
    at += c.length;
  }
  return out;
}

// An online route that is not ready to execute must not show its device as online, so the device
// starts at ConnectionOnly until a ready route lifts it.
Reachability initial_reachability(const DeviceRoute& route) {
  if (route.reachability == Reachability::OnlineNow && !route.execution_ready) {
    return Reachability::ConnectionOnly;
  }
  return route.reachability;
}

// True only when both are known and unequal: an unknown UUID contradicts nothing, so a route
// without one may still join by instance or host.
bool uuids_differ(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a && b && *a != *b;
}

}  // namespace

bool hosts_conflict(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) {
    return false;
  }
  const std::string ca = canonical_host_text(*a);
  const std::string cb = canonical_host_text(*b);
  return parse_ip_text(ca) && parse_ip_text(cb) && ca != cb;
}

std::vector<DeviceSummary> group_routes_into_devices(std::vector<DeviceRoute> routes) {
  // 1-2: one route per key, the better report kept, then best reachability and priority first.
  RoutesByKey by_key = best_route_per_key(std::move(routes));
  std::vector<DeviceRoute> ordered;
  ordered.reserve(by_key.size());
  for (auto& [key, route] : by_key) {
    ordered.push_back(std::move(route));
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const DeviceRoute& a, const DeviceRoute& b) { return route_preferred(a, b); });

  // The maps below hold indexes into this vector, not pointers, because push_back may move the
  // elements.
  std::vector<DeviceSummary> devices;
  std::unordered_map<std::string, std::size_t> by_uuid;
  std::unordered_map<std::string, std::size_t> by_instance;
  std::unordered_map<std::string, std::size_t> by_host;
  std::set<std::string> ids;

  for (auto& route : ordered) {
    const auto uuid = route_uuid(route);
    const auto instance = instance_key(route);
    std::optional<std::size_t> index;
    if (uuid) {
      // A shared UUID is not enough when the hosts are different IP addresses; the route then goes
      // on to the instance and host tests and may become a device of its own.
      if (const auto at = by_uuid.find(*uuid);
          at != by_uuid.end() && !hosts_conflict(devices[at->second].host, route.host)) {
        index = at->second;
      }
    }
    if (!index && instance) {
      if (const auto at = by_instance.find(*instance); at != by_instance.end()) {
        const DeviceSummary& device = devices[at->second];
        if (!uuids_differ(uuid, device.device_uuid) && !hosts_conflict(device.host, route.host)) {
          index = at->second;
        }
      }
    }
    // System print and scan routes are kept out of host matching; they join only by UUID or
    // instance.
    if (!index && route.adapter != ExecutionAdapter::SystemPrint &&
        route.adapter != ExecutionAdapter::SystemScan && route.host) {
      if (const auto at = by_host.find(canonical_host_text(*route.host)); at != by_host.end()) {
        if (!uuids_differ(uuid, devices[at->second].device_uuid)) {
          index = at->second;
        }
      }
    }
    if (!index) {
      DeviceSummary device;
      if (uuid) {
        device.id = "uuid:" + *uuid;
      } else if (instance) {
        device.id = "mdns:" + *instance;
      } else {
        device.id = "route:" + normalize_device_uri(route.uri);
      }
      // Jobs find a device by its id, so a second device under an id already given (one uuid
      // on two hosts) is told apart by its host, then by a number.
      if (ids.contains(device.id)) {
        const std::string base = route.host ? device.id + "@" + canonical_host_text(*route.host) : device.id;
        device.id = base;
        for (unsigned n = 2; ids.contains(device.id); ++n) {
          device.id = base + "#" + std::to_string(n);
        }
      }
      ids.insert(device.id);
      device.display_name = route.display_name;
      device.make_and_model = route.make_and_model;
      device.serial_number = route.serial_number;
      device.mac_address = route.mac_address;
      device.host = route.host;
      device.device_uuid = uuid;
      device.reachability = initial_reachability(route);
      devices.push_back(std::move(device));
      index = devices.size() - 1;
    }

    DeviceSummary& device = devices[*index];
    // The first route that knows make and model also replaces the display name, so the two come
    // from the same route.
    if (!device.make_and_model && route.make_and_model) {
      device.make_and_model = route.make_and_model;
      device.display_name = route.display_name;
    }
    if (!device.device_uuid && uuid) {
      device.device_uuid = uuid;
    }
    if (!device.serial_number && route.serial_number) {
      device.serial_number = route.serial_number;
    }
    if (!device.host && route.host) {
      device.host = route.host;
    }
    const bool online_ready = route.reachability == Reachability::OnlineNow && route.execution_ready;
    if (online_ready) {
      device.reachability = Reachability::OnlineNow;
    }
    // A ready system queue counts as a capability even when it is not OnlineNow; a ready route of
    // another adapter must be online.
    if (route.execution_ready) {
      if (route.kind == DeviceKind::Printer &&
          (route.reachability == Reachability::OnlineNow || route.adapter == ExecutionAdapter::SystemPrint)) {
        device.has_printer = true;
      }
      if (route.kind == DeviceKind::Scanner &&
          (route.reachability == Reachability::OnlineNow || route.adapter == ExecutionAdapter::SystemScan)) {
        device.has_scanner = true;
      }
    }
    if (route.print_caps) {
      if (device.supplies.empty() && !route.print_caps->supplies.empty()) {
        device.supplies = route.print_caps->supplies;
      }
      for (const auto& reason : route.print_caps->state_reasons) {
        if (reason != "none" &&
            std::find(device.alerts.begin(), device.alerts.end(), reason) == device.alerts.end()) {
          device.alerts.push_back(reason);
        }
      }
    }
    // Stored even when the route joined by another key, so a route matched by host makes its UUID
    // and instance findable for the routes after it.
    if (uuid) {
      by_uuid[*uuid] = *index;
    }
    if (instance) {
      by_instance[*instance] = *index;
    }
    // Only online routes register their host, and emplace keeps the first device recorded there,
    // unlike the assignments above.
    if (route.reachability == Reachability::OnlineNow && route.host) {
      by_host.emplace(canonical_host_text(*route.host), *index);
    }
    // Must stay last: the steps above still read the route that this moves away.
    device.routes.push_back(std::move(route));
  }

  std::vector<std::pair<std::string, std::size_t>> names;
  names.reserve(devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    names.emplace_back(unicode_lowercase(devices[i].display_name), i);
  }
  // Indexes are sorted instead of the devices, so names[i] keeps belonging to devices[i] during
  // the sort.
  std::vector<std::size_t> order(devices.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  // Lower rank first, then the lower-cased name in byte order; equal devices keep the order in
  // which they were created.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const int ra = preference_rank(devices[a].reachability);
    const int rb = preference_rank(devices[b].reachability);
    if (ra != rb) {
      return ra < rb;
    }
    return names[a].first < names[b].first;
  });
  std::vector<DeviceSummary> sorted;
  sorted.reserve(devices.size());
  for (const std::size_t i : order) {
    sorted.push_back(std::move(devices[i]));
  }
  return sorted;
}

}  // namespace tolv

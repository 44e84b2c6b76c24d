/*
 * Turns a device's routes into the ordered list a job will try, and answers smaller questions
 * about routes. An automatic request goes from choose_routes to select_routes, which filters,
 * applies the TLS rule, thins out by reachability, sorts and removes duplicates, each step working
 * on what the one before it left. A request that names a route id bypasses these steps and takes
 * the ready routes of that id and kind. The functions return copies and keep no state of their
 * own, but protected_hosts reads the registered pin store, so the outcome depends on that as well
 * as on the arguments.
 */
#include "print_desktop/orchestrator/route_selection.hpp"

#include <algorithm>

#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/tofu/authority.hpp"
#include "print_core/tofu/route_authority.hpp"
#include "print_core/tofu/trust_store.hpp"
#include "print_core/uri/device_uri_key.hpp"

namespace tolv {
namespace {

constexpr std::uint16_t kPrinterPinPort = 631;
constexpr std::uint16_t kScannerPinPort = 443;

// Reachability, staleness and the TLS rule are not looked at: a named route is tried as long as it
// is ready. Routes sharing the id keep their input order, and an unknown id gives an empty list,
// not a fall back to automatic choice.
std::vector<DeviceRoute> explicit_routes(const std::vector<DeviceRoute>& routes, std::string_view route_id,
                                         DeviceKind kind) {
  std::vector<DeviceRoute> chosen;
  for (const DeviceRoute& route : routes) {
    if (route.id == route_id && route.kind == kind && route.execution_ready) {
      chosen.push_back(route);
    }
  }
  return chosen;
}

}  // namespace

// The comparison is exact, so "Auto" counts as the id of a route.
bool is_automatic_route_id(const std::optional<std::string>& route_id) {
  return !route_id || route_id->empty() || *route_id == "auto";
}

// protected_hosts and keep_route_without_downgrade both go through this key, so they compare hosts
// in the same form.
std::optional<std::string> route_host_key(const DeviceRoute& route) {
  if (!route.host) {
    return std::nullopt;
  }
  return host_key(*route.host);
}

std::vector<DeviceRoute> eligible_routes(const std::vector<DeviceRoute>& routes, DeviceKind kind) {
  std::vector<DeviceRoute> kept;
  for (const DeviceRoute& route : routes) {
    // SavedNotReached counts as reachable, so a job can still try a saved device that did not
    // answer. Staleness has no such leeway: a count of 1 already rules the route out.
    const bool reachable = route.reachability == Reachability::OnlineNow ||
                           route.reachability == Reachability::ConnectionOnly ||
                           route.reachability == Reachability::SavedNotReached;
    if (route.kind == kind && route.execution_ready && route.stale_generations == 0 && reachable) {
      kept.push_back(route);
    }
  }
  return kept;
}

// Joins the hosts that tls_route_authority_host finds among the routes with those that have a
// stored pin. Without a registered store just the first group is returned.
std::set<std::string> protected_hosts(const std::vector<DeviceRoute>& eligible, DeviceKind kind) {
  std::set<std::string> hosts = tls_route_authority_host(eligible);
  const auto store = registered_tofu_store();
  if (!store) {
    return hosts;
  }
  // The port comes from the kind, not from the route's URI: a printer host is looked up with 631
  // even when its URI names another port. So `kind` has to be the kind the routes were filtered
  // by.
  const std::uint16_t port = kind == DeviceKind::Printer ? kPrinterPinPort : kScannerPinPort;
  for (const DeviceRoute& route : eligible) {
    auto key = route_host_key(route);
    if (key && store->find_pin(format_authority(*key, port))) {
      hosts.insert(*key);
    }
  }
  return hosts;
}

// Refuses a route only when it is plaintext and its host is in the set. Without a host key there
// is nothing to match, so the route stays.
bool keep_route_without_downgrade(const DeviceRoute& route, const std::set<std::string>& protected_set) {
  if (!uri_has_plaintext_scheme(route.uri)) {
    return true;
  }
  const auto key = route_host_key(route);
  return !key || !protected_set.contains(*key);
}

// The preferred URI comes first, then the lower priority number, then the URI text. With a match,
// a route of priority 5 goes ahead of one of priority 1. `preferred_key` must already be
// normalised, since only the routes' URIs are normalised here; an empty key turns the first rule
// off.
bool route_sort_less(const DeviceRoute& a, const DeviceRoute& b, std::string_view preferred_key) {
  if (!preferred_key.empty()) {
    const bool a_preferred = normalize_device_uri(a.uri) == preferred_key;
    const bool b_preferred = normalize_device_uri(b.uri) == preferred_key;
    // When both or neither match, the later rules decide. Returning true for two matches would
    // break the strict ordering that std::stable_sort requires.
    if (a_preferred != b_preferred) {
      return a_preferred;
    }
  }
  if (a.priority != b.priority) {
    return a.priority < b.priority;
  }
  return a.uri < b.uri;
}

// The first route with a given key wins, so this has to run after sorting for the best-ranked copy
// to be the one that stays.
std::vector<DeviceRoute> dedupe_routes(const std::vector<DeviceRoute>& routes) {
  std::set<std::string> seen;
  std::vector<DeviceRoute> kept;
  for (const DeviceRoute& route : routes) {
    if (seen.insert(route_key(route.adapter, route.uri)).second) {
      kept.push_back(route);
    }
  }
  return kept;
}

std::vector<DeviceRoute> select_routes(const std::vector<DeviceRoute>& routes, DeviceKind kind,
                                       const std::optional<std::string>& preferred_uri) {
  std::vector<DeviceRoute> chosen = eligible_routes(routes, kind);

  const std::set<std::string> guarded = protected_hosts(chosen, kind);
  const bool any_tls = std::any_of(chosen.begin(), chosen.end(),
                                   [](const DeviceRoute& r) { return uri_has_tls_scheme(r.uri); });
  if (!guarded.empty() && any_tls) {
    std::erase_if(chosen, [&](const DeviceRoute& r) { return !keep_route_without_downgrade(r, guarded); });
  }

  // Asked after the TLS step, so an online plaintext route that was just removed does not cost the
  // connection-only routes their place. SavedNotReached routes stay either way.
  const bool any_online = std::any_of(chosen.begin(), chosen.end(), [](const DeviceRoute& r) {
    return r.reachability == Reachability::OnlineNow;
  });
  if (any_online) {
    std::erase_if(chosen,
                  [](const DeviceRoute& r) { return r.reachability == Reachability::ConnectionOnly; });
  }

  const std::string preferred_key = preferred_uri ? normalize_device_uri(*preferred_uri) : std::string();
  // Stability matters for routes that tie on every rule: their input order then decides which one
  // comes first.
  std::stable_sort(chosen.begin(), chosen.end(), [&](const DeviceRoute& a, const DeviceRoute& b) {
    return route_sort_less(a, b, preferred_key);
  });
  return dedupe_routes(chosen);
}

std::vector<DeviceRoute> explicit_printer_routes(const std::vector<DeviceRoute>& routes,
                                                 std::string_view route_id) {
  return explicit_routes(routes, route_id, DeviceKind::Printer);
}

std::vector<DeviceRoute> explicit_scanner_routes(const std::vector<DeviceRoute>& routes,
                                                 std::string_view route_id) {
  return explicit_routes(routes, route_id, DeviceKind::Scanner);
}

std::vector<DeviceRoute> choose_routes(const std::vector<DeviceRoute>& routes, DeviceKind kind,
                                       const std::optional<std::string>& route_id,
                                       const std::optional<std::string>& preferred_uri) {
  if (is_automatic_route_id(route_id)) {
    return select_routes(routes, kind, preferred_uri);
  }
  // The dereference holds because is_automatic_route_id returns true for a missing id.
  return explicit_routes(routes, *route_id, kind);
}

std::optional<PrintCaps> inspection_print_caps(const std::vector<DeviceRoute>& routes,
                                               const std::optional<std::string>& route_id) {
  const auto current = [](const DeviceRoute& route) {
    return route.kind == DeviceKind::Printer && route.print_caps && route.print_caps->current;
  };
  // A named route need not be ready to run here, unlike in choose_routes. Only the first printer
  // route with the id is looked at; if its capabilities are missing or not current, the answer is
  // empty rather than those of another route.
  if (!is_automatic_route_id(route_id)) {
    const auto named = std::find_if(routes.begin(), routes.end(), [&](const DeviceRoute& route) {
      return route.kind == DeviceKind::Printer && route.id == *route_id;
    });
    if (named != routes.end() && current(*named)) return named->print_caps;
    return std::nullopt;
  }
  // Two passes: a ready route with current capabilities wins over an earlier one that is not
  // ready, and only when there is none does the second pass accept any current one.
  auto chosen = std::find_if(routes.begin(), routes.end(), [&](const DeviceRoute& route) {
    return current(route) && route.execution_ready;
  });
  if (chosen == routes.end()) chosen = std::find_if(routes.begin(), routes.end(), current);
  if (chosen != routes.end()) return chosen->print_caps;
  return std::nullopt;
}

std::string route_label(const DeviceRoute& route) {
  return std::string(display_name(route.adapter)) + " (" + route.source_label + ")";
}

// Record i describes route i, so one index serves both lists.
std::vector<AttemptRecord> attempts_from_routes(const std::vector<DeviceRoute>& routes) {
  std::vector<AttemptRecord> attempts;
  attempts.reserve(routes.size());
  for (const DeviceRoute& route : routes) {
    AttemptRecord attempt;
    attempt.route_id = route.id;
    attempt.route_label = route_label(route);
    attempt.adapter = route.adapter;
    attempt.status = AttemptStatus::NotTried;
    attempt.detail = "Waiting";
    attempts.push_back(std::move(attempt));
  }
  return attempts;
}

}  // namespace tolv

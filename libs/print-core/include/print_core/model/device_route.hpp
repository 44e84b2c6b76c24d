// DeviceRoute: one way to reach one device for one kind of work (a protocol, an address and
// how it was confirmed), as discovery finds it and the job ladder runs it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "print_core/model/capabilities.hpp"
#include "print_core/model/enums.hpp"

namespace tolv {

struct DeviceRoute {
  std::string id;  // unique in the catalogue
  DeviceKind kind = DeviceKind::Printer;
  ExecutionAdapter adapter = ExecutionAdapter::Ipp;
  std::vector<RouteFamily> families;
  // Network URI, "system://print/<queue>" or "scanimage:<device>"; compare by canonical key.
  std::string uri;
  std::optional<std::string> backend_token;  // handle a local tool needs (SANE device name)
  std::string display_name;
  std::optional<std::string> make_and_model;
  std::optional<std::string> device_uuid;
  std::optional<std::string> serial_number;
  std::optional<std::string> mac_address;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::string source_label;  // "LAN Scan", "Saved OS Print Queue", ...
  std::optional<std::string> source_uri;
  std::string proof_type;  // what confirmed the route
  Reachability reachability = Reachability::Unreachable;
  bool execution_ready = false;
  std::uint16_t priority = 0;          // lower is preferred
  std::uint8_t stale_generations = 0;  // 0: found by the latest discovery run
  std::string checked_at;              // RFC 3339, UTC
  std::optional<PrintCaps> print_caps;
  std::optional<ScanCaps> scan_caps;
  std::vector<std::string> notes;

  friend bool operator==(const DeviceRoute&, const DeviceRoute&) = default;
};

// Where two routes are weighed against each other: true when `a` is the better one (lower
// reachability preference rank, then lower priority).
constexpr bool route_preferred(const DeviceRoute& a, const DeviceRoute& b) {
  const int rank_a = preference_rank(a.reachability);
  const int rank_b = preference_rank(b.reachability);
  if (rank_a != rank_b) {
    return rank_a < rank_b;
  }
  return a.priority < b.priority;
}

}  // namespace tolv

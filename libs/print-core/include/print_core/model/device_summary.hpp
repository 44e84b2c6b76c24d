// DeviceSummary: one catalogued physical device with all its routes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "print_core/model/capabilities.hpp"
#include "print_core/model/device_route.hpp"
#include "print_core/model/enums.hpp"

namespace tolv {

struct DeviceSummary {
  std::string id;  // unique in the catalogue
  std::string display_name;
  std::optional<std::string> make_and_model;
  std::optional<std::string> device_uuid;
  std::optional<std::string> serial_number;
  std::optional<std::string> mac_address;
  std::optional<std::string> host;
  Reachability reachability = Reachability::Unreachable;  // derived from the routes
  bool has_printer = false;
  bool has_scanner = false;
  std::vector<SupplyLevel> supplies;
  std::vector<std::string> alerts;
  std::vector<DeviceRoute> routes;

  friend bool operator==(const DeviceSummary&, const DeviceSummary&) = default;
};

}  // namespace tolv

// JSON forms of routes, devices and the discovery report: every key in field order, absent
// values as null, enumerations by their JSON names. Written only, never read back.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "print_core/model/device_route.hpp"
#include "print_core/model/device_summary.hpp"
#include "print_core/model/discovery_progress.hpp"

namespace tolv {

void to_json(nlohmann::ordered_json& out, const DeviceRoute& value);
void to_json(nlohmann::ordered_json& out, const DeviceSummary& value);
void to_json(nlohmann::ordered_json& out, const DiscoveryIssue& value);
void to_json(nlohmann::ordered_json& out, const DiscoveryProgress& value);
void to_json(nlohmann::json& out, const DeviceRoute& value);
void to_json(nlohmann::json& out, const DeviceSummary& value);
void to_json(nlohmann::json& out, const DiscoveryIssue& value);
void to_json(nlohmann::json& out, const DiscoveryProgress& value);

}  // namespace tolv

// Device grouping: which merged routes belong to one physical device (joined by device uuid,
// DNS-SD service instance or host, never across two different IP addresses), and the device
// summaries the catalogue shows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "print_core/model/device_summary.hpp"
#include "print_core/tofu/authority.hpp"  // canonical_host_text: the comparison form of a route host

namespace tolv {

// True only when both hosts are IP addresses and they differ.
bool hosts_conflict(const std::optional<std::string>& a, const std::optional<std::string>& b);

// Groups the routes (consumed) into devices, best reachability first, then by name. Every
// device id of the result is unique: the first device of a uuid is "uuid:<uuid>", a later
// device on another host with the same uuid gets the host appended ("uuid:<uuid>@<host>"),
// and a number after "#" when that is taken too.
std::vector<DeviceSummary> group_routes_into_devices(std::vector<DeviceRoute> routes);

}  // namespace tolv

// Copies of device lists and discovery progress as they may leave the back end: no user
// information in route URIs, tokens or source URIs, no secrets in the phase or issue texts,
// and those texts cut to their lengths. The records themselves keep what the clients need.
#pragma once

#include <cstddef>
#include <vector>

#include "print_core/model/device_summary.hpp"
#include "print_core/model/discovery_progress.hpp"

namespace tolv {

inline constexpr std::size_t kDiscoveryPhaseMax = 300;
inline constexpr std::size_t kIssueSummaryMax = 400;

// Each device copied, its routes' id, uri, backend_token and source_uri (when present)
// without user information.
std::vector<DeviceSummary> redact_device_summaries(const std::vector<DeviceSummary>& devices);

// The phase redacted and cut to 300 characters, the devices as redact_device_summaries, every
// issue summary redacted and cut to 400 characters; the rest copied.
DiscoveryProgress sanitize_discovery_progress(const DiscoveryProgress& progress);

}  // namespace tolv

// The discovery report: problems met by discovery sources and the progress of one run, which
// is both the `discovery:progress` payload and the run's result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "print_core/model/device_summary.hpp"

namespace tolv {

struct DiscoveryIssue {
  std::string lane;     // "mdns", "wsd", "cups", "sane", ...
  std::string kind;     // "unavailable", "timeout", "tofu_mismatch", ...
  std::string summary;  // one sentence for the user

  friend bool operator==(const DiscoveryIssue&, const DiscoveryIssue&) = default;
};

struct DiscoveryProgress {
  std::uint64_t run_id = 0;
  std::string phase;  // one sentence for the user
  bool complete = false;
  bool canceled = false;
  std::uint64_t hosts_scanned = 0;  // 0 while the run is under way
  std::vector<DeviceSummary> devices;
  std::vector<DiscoveryIssue> issues;

  friend bool operator==(const DiscoveryProgress&, const DiscoveryProgress&) = default;
};

}  // namespace tolv

// A progress sink for discovery tests: keeps every record the run sends, in order.
#pragma once

#include <mutex>
#include <vector>

#include "print_desktop/discovery/run_discovery.hpp"

namespace tolv {

class RecordingSink final : public DiscoveryProgressSink {
 public:
  void emit_discovery_progress(const DiscoveryProgress& progress) override {
    std::lock_guard lock(mutex);
    records.push_back(progress);
  }
  std::mutex mutex;
  std::vector<DiscoveryProgress> records;
};

}  // namespace tolv

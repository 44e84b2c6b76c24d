// The work of the lower layers that the device commands hand over to: the discovery run and
// its host ladder, route merging and grouping, the print and scan jobs and the Dode Voruri
// capture, save and rotation. The application wires the real ones; tests may replace them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_handle.hpp"
#include "lib/command_result.hpp"
#include "print_core/model/device_route.hpp"
#include "print_core/model/device_summary.hpp"
#include "print_core/model/discovery_progress.hpp"
#include "print_core/model/job_receipt.hpp"
#include "print_core/model/print_ticket.hpp"
#include "print_core/model/scan_ticket.hpp"
#include "print_core/net/runtime.hpp"
#include "print_desktop/studio/studio_pages.hpp"

namespace tolv::desktop {

struct AppState;

// Dode Voruri's page records are the studio layer's.
using tolv::StudioCaptureResult;
using tolv::StudioPage;
using tolv::StudioPageView;

struct DiscoveryRunOutcome {
  std::vector<DeviceRoute> routes;
  DiscoveryProgress progress;
};

class DeviceServices {
 public:
  virtual ~DeviceServices() = default;

  virtual Awaitable<DiscoveryRunOutcome> run_discovery(std::vector<std::string> known_hosts,
                                                       std::vector<DeviceRoute> previous, AppHandle app,
                                                       std::uint64_t run_id, bool include_sweep) = 0;
  virtual Awaitable<std::vector<DeviceRoute>> verify_host(std::string host,
                                                          std::chrono::nanoseconds connect_timeout,
                                                          std::chrono::nanoseconds probe_timeout) = 0;
  virtual std::vector<DeviceRoute> merge_routes(std::vector<DeviceRoute> found,
                                                const std::vector<DeviceRoute>& known,
                                                bool carry_known_as_stale) = 0;
  virtual std::vector<DeviceSummary> group_routes_into_devices(const std::vector<DeviceRoute>& routes) = 0;

  virtual Awaitable<JobReceipt> print_job(std::optional<std::string> route_id,
                                          std::optional<std::string> remembered_uri, AppHandle app,
                                          std::string device_id, AppState& state, DeviceSummary device,
                                          PrintTicket ticket) = 0;
  virtual Awaitable<JobReceipt> scan_job(std::optional<std::string> route_id,
                                         std::optional<std::string> remembered_uri, AppHandle app,
                                         std::string device_id, AppState& state, DeviceSummary device,
                                         ScanTicket ticket) = 0;

  // The Dode Voruri bodies that need a scanner or write files; each takes its own gates.
  virtual Awaitable<CommandResult<StudioCaptureResult>> studio_capture(AppHandle app, AppState& state,
                                                                       std::string device_id,
                                                                       std::optional<std::string> route_id,
                                                                       ScanTicket ticket, bool append) = 0;
  virtual Awaitable<CommandResult<JobReceipt>> studio_save_batch(AppState& state, std::string device_id,
                                                                 ScanTicket ticket) = 0;
};

// The services of this build: the lower layers with the application's event emitters.
std::shared_ptr<DeviceServices> default_device_services();

}  // namespace tolv::desktop

// The work of the lower layers that has side effects and that the device commands hand over
// to: the discovery run, the host ladder, the print and scan jobs and the Dode Voruri capture
// and batch save. Each operation takes one request value. The application wires the real ones;
// tests may replace them. Pure work (route merging, grouping) is called by the commands directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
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
#include "print_core/util/shared_bytes.hpp"
#include "print_desktop/studio/studio_capture.hpp"
#include "print_desktop/studio/studio_pages.hpp"
#include "print_desktop/studio/studio_save.hpp"

namespace tolv::desktop {

// Dode Voruri's page records are the studio layer's.
using tolv::StudioCaptured;
using tolv::StudioCaptureResult;
using tolv::StudioPage;
using tolv::StudioPageView;
using tolv::StudioSaveOutcome;

struct DiscoveryRunOutcome {
  std::vector<DeviceRoute> routes;
  DiscoveryProgress progress;
  // The hosts that took TCP on a port of the host ladder in the run.
  std::vector<std::string> answering_hosts;
};

struct DiscoveryRequest {
  std::vector<std::string> known_hosts;
  std::vector<DeviceRoute> previous;  // the catalogue before the run
  std::uint64_t run_id = 0;
  bool include_sweep = false;
};

struct HostCheckRequest {
  std::string host;
  std::chrono::nanoseconds connect_timeout{};
  std::chrono::nanoseconds probe_timeout{};
};

// A job on one device; the device carries its id.
template <class Ticket>
struct JobRequest {
  DeviceSummary device;
  std::optional<std::string> route_id;
  std::optional<std::string> remembered_uri;
  Ticket ticket;
  std::filesystem::path jobs_path;  // the receipt log
};
using PrintJobRequest = JobRequest<PrintTicket>;
using ScanJobRequest = JobRequest<ScanTicket>;

// The checked folder and the held images of a Dode Voruri batch save.
struct StudioSaveRequest {
  std::vector<SharedBytes> images;
  ScanTicket ticket;
  std::filesystem::path folder;
  std::string device_name;
  std::string device_id;
  std::filesystem::path jobs_path;
};

class DeviceServices {
 public:
  virtual ~DeviceServices() = default;

  virtual Awaitable<DiscoveryRunOutcome> run_discovery(AppHandle app, DiscoveryRequest request) = 0;
  virtual Awaitable<std::vector<DeviceRoute>> verify_host(HostCheckRequest request) = 0;
  virtual Awaitable<JobReceipt> print_job(AppHandle app, PrintJobRequest request) = 0;
  virtual Awaitable<JobReceipt> scan_job(AppHandle app, ScanJobRequest request) = 0;
  // The scanner's pages of one Dode Voruri capture; the caller stores them.
  virtual Awaitable<CommandResult<StudioCaptured>> studio_capture(AppHandle app, ScanJobRequest request) = 0;
  // Writes the batch's files and files its receipt.
  virtual Awaitable<CommandResult<StudioSaveOutcome>> studio_save(StudioSaveRequest request) = 0;
};

// The services of this build: the lower layers with the application's event emitters.
std::shared_ptr<DeviceServices> default_device_services();

}  // namespace tolv::desktop

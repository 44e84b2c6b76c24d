// The services of this build: the discovery run, the host ladder, route merging and
// grouping, and the print and scan jobs of the lower layers, with the application's event
// emitters as their progress sinks. The Dode Voruri capture, save and rotation have no layer
// yet; their stand-ins answer in the same shapes without touching any device.
#include <algorithm>

#include "lib/app_state.hpp"
#include "lib/output_sanitation.hpp"
#include "lib/services.hpp"
#include "print_core/discovery/device_grouping.hpp"
#include "print_core/discovery/route_merge.hpp"
#include "print_core/discovery/verify_host.hpp"
#include "print_core/uri/device_uri_key.hpp"
#include "print_core/util/time.hpp"
#include "print_core/util/uuid.hpp"
#include "print_desktop/discovery/run_discovery.hpp"
#include "print_desktop/orchestrator/job_progress.hpp"
#include "print_desktop/orchestrator/jobs.hpp"

namespace tolv::desktop {
namespace {

// The run's mid-run records arrive sanitised; they go out as discovery:progress.
class DiscoverySink final : public DiscoveryProgressSink {
 public:
  explicit DiscoverySink(AppHandle app) : app_(std::move(app)) {}
  void emit_discovery_progress(const DiscoveryProgress& progress) override {
    (void)app_.emit("discovery:progress",
                    discovery_progress_json(desktop::sanitize_discovery_progress(progress)));
  }

 private:
  AppHandle app_;
};

class JobSink final : public JobProgressSink {
 public:
  explicit JobSink(AppHandle app) : app_(std::move(app)) {}
  void job_progress(DeviceKind kind, const std::string& device_id,
                    const std::vector<AttemptRecord>& attempts) override {
    if (kind == DeviceKind::Printer) {
      emit_print_job_progress(app_, device_id, attempts);
    } else {
      emit_scan_job_progress(app_, device_id, attempts);
    }
  }

 private:
  AppHandle app_;
};

class DefaultServices final : public DeviceServices {
 public:
  Awaitable<DiscoveryRunOutcome> run_discovery(std::vector<std::string> known_hosts,
                                               std::vector<DeviceRoute> previous, AppHandle app,
                                               std::uint64_t run_id, bool include_sweep) override {
    auto sink = std::make_shared<DiscoverySink>(std::move(app));
    auto run = tolv::run_discovery(std::move(known_hosts), std::move(previous), sink, run_id, include_sweep);
    DiscoveryRunResult result = co_await std::move(run);
    co_return DiscoveryRunOutcome{std::move(result.routes), std::move(result.progress)};
  }

  Awaitable<std::vector<DeviceRoute>> verify_host(std::string host, std::chrono::nanoseconds connect,
                                                  std::chrono::nanoseconds probe) override {
    auto ladder = tolv::verify_host(std::move(host), connect, probe);
    co_return co_await std::move(ladder);
  }

  std::vector<DeviceRoute> merge_routes(std::vector<DeviceRoute> found, const std::vector<DeviceRoute>& known,
                                        bool carry) override {
    return tolv::merge_routes(known, std::move(found), carry);
  }

  std::vector<DeviceSummary> group_routes_into_devices(const std::vector<DeviceRoute>& routes) override {
    return tolv::group_routes_into_devices(routes);
  }

  Awaitable<JobReceipt> print_job(std::optional<std::string> route_id, std::optional<std::string> remembered,
                                  AppHandle app, std::string device_id, AppState& state, DeviceSummary device,
                                  PrintTicket ticket) override {
    auto job =
        tolv::print_job(std::make_shared<JobSink>(std::move(app)), std::move(device_id), std::move(device),
                        std::move(route_id), std::move(remembered), std::move(ticket), state.jobs_path);
    co_return co_await std::move(job);
  }

  Awaitable<JobReceipt> scan_job(std::optional<std::string> route_id, std::optional<std::string> remembered,
                                 AppHandle app, std::string device_id, AppState& state, DeviceSummary device,
                                 ScanTicket ticket) override {
    auto job =
        tolv::scan_job(std::make_shared<JobSink>(std::move(app)), std::move(device_id), std::move(device),
                       std::move(route_id), std::move(remembered), std::move(ticket), state.jobs_path);
    co_return co_await std::move(job);
  }

  Awaitable<CommandResult<StudioCaptureResult>> studio_capture(AppHandle, AppState& state, std::string,
                                                               std::optional<std::string>, ScanTicket,
                                                               bool) override {
    auto job = state.job_gate.try_enter();
    if (!job) co_return fail(std::string(kBusyJob));
    auto studio = state.studio_gate.try_enter();
    if (!studio) co_return fail(std::string(kBusyStudio));
    co_return fail(std::string("Dode Voruri capture is not available in this build."));
  }

  Awaitable<CommandResult<JobReceipt>> studio_save_batch(AppState& state, std::string, ScanTicket) override {
    auto job = state.job_gate.try_enter();
    if (!job) co_return fail(std::string(kBusyJob));
    auto studio = state.studio_gate.try_enter();
    if (!studio) co_return fail(std::string(kBusyStudio));
    bool empty = true;
    {
      auto awaited_1 = state.studio_pages.read();
      auto pages = co_await std::move(awaited_1);
      empty = pages->empty();
    }
    if (empty) co_return fail(std::string("Dode Voruri has no pages to save."));
    co_return fail(std::string("Dode Voruri saving is not available in this build."));
  }

  Awaitable<CommandResult<StudioPage>> studio_rotate(StudioPage, std::uint16_t) override {
    co_return fail(std::string("Dode Voruri rotation is not available in this build."));
  }
};

}  // namespace

std::shared_ptr<DeviceServices> default_device_services() { return std::make_shared<DefaultServices>(); }

}  // namespace tolv::desktop

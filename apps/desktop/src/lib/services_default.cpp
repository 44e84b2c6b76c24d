// The services of this build: the discovery run, the host ladder, and the print and scan jobs
// of the lower layers, with the application's event emitters as their progress sinks, and the
// Dode Voruri capture and batch save.
#include "lib/blocking.hpp"
#include "lib/logging.hpp"
#include "lib/output_sanitation.hpp"
#include "lib/services.hpp"
#include "print_core/discovery/verify_host.hpp"
#include "print_desktop/discovery/run_discovery.hpp"
#include "print_desktop/orchestrator/job_progress.hpp"
#include "print_desktop/orchestrator/jobs.hpp"
#include "print_desktop/studio/studio_capture.hpp"
#include "print_desktop/studio/studio_save.hpp"

namespace tolv::desktop {
namespace {

// The batch save with the system's bridge, whose look-up on PATH is file work as well (blocking).
CommandResult<StudioSaveOutcome> save_pages_to_disk(const StudioSaveRequest& request) {
  return save_studio_batch(request.images, request.ticket, request.folder, request.device_name,
                           request.device_id, request.jobs_path, AppleBridge::system());
}

// The run's mid-run records arrive sanitised; they go out as discovery:progress as they are.
class DiscoverySink final : public DiscoveryProgressSink {
 public:
  // The handle is taken by value and moved in, so the sink has its own for as long as the run
  // keeps the sink alive.
  explicit DiscoverySink(AppHandle app) : app_(std::move(app)) {}
  void emit_discovery_progress(const DiscoveryProgress& progress) override {
    (void)app_.emit("discovery:progress", discovery_progress_json(progress));
  }

 private:
  AppHandle app_;
};

// Passes a job's attempts on as job:progress events. Unlike the discovery records above, they are
// sanitised on the way out, inside the emitters, so the job can report them as they stand.
class JobSink final : public JobProgressSink {
 public:
  explicit JobSink(AppHandle app) : app_(std::move(app)) {}
  void job_progress(DeviceKind kind, const std::string& device_id,
                    const std::vector<AttemptRecord>& attempts) override {
    // Any kind other than Printer is reported as a scanner.
    if (kind == DeviceKind::Printer) {
      emit_print_job_progress(app_, device_id, attempts);
    } else {
      emit_scan_job_progress(app_, device_id, attempts);
    }
  }

 private:
  AppHandle app_;
};

// Unpacks each request into the arguments of the lower layer's function and waits for its result.
// Requests are taken by value because a coroutine can suspend and outlive its caller's objects,
// while its parameters live in its own frame. The class has no data members, so overlapping calls
// share nothing through it.
class DefaultServices final : public DeviceServices {
 public:
  Awaitable<DiscoveryRunOutcome> run_discovery(AppHandle app, DiscoveryRequest request) override {
    auto sink = std::make_shared<DiscoverySink>(std::move(app));
    // The tolv:: prefix is needed: the bare name would find this member function instead of the
    // library's.
    DiscoveryRunResult result =
        co_await tolv::run_discovery(std::move(request.known_hosts), std::move(request.previous), sink,
                                     request.run_id, request.include_sweep);
    // The result is a local of this coroutine, so its lists are moved into the outcome rather than
    // copied.
    co_return DiscoveryRunOutcome{std::move(result.routes), std::move(result.progress),
                                  std::move(result.answering_hosts)};
  }

  Awaitable<std::vector<DeviceRoute>> verify_host(HostCheckRequest request) override {
    co_return co_await tolv::verify_host(std::move(request.host), request.connect_timeout,
                                         request.probe_timeout);
  }

  Awaitable<JobReceipt> print_job(AppHandle app, PrintJobRequest request) override {
    // The ID is copied out first because the device is moved in the same argument list. The order
    // in which arguments are evaluated is not fixed, so reading request.device.id there could find
    // an emptied string.
    std::string device_id = request.device.id;
    co_return co_await tolv::print_job(std::make_shared<JobSink>(std::move(app)), std::move(device_id),
                                       std::move(request.device), std::move(request.route_id),
                                       std::move(request.remembered_uri), std::move(request.ticket),
                                       std::move(request.jobs_path));
  }

  Awaitable<JobReceipt> scan_job(AppHandle app, ScanJobRequest request) override {
    // Copied before the device is moved, for the same reason as in print_job.
    std::string device_id = request.device.id;
    co_return co_await tolv::scan_job(std::make_shared<JobSink>(std::move(app)), std::move(device_id),
                                      std::move(request.device), std::move(request.route_id),
                                      std::move(request.remembered_uri), std::move(request.ticket),
                                      std::move(request.jobs_path));
  }

  Awaitable<CommandResult<StudioCaptured>> studio_capture(AppHandle app, ScanJobRequest request) override {
    // The ID is again copied before the move. The request's jobs_path is not handed on here; the
    // studio layer gets the receipt log's path with the batch save.
    std::string device_id = request.device.id;
    auto captured = co_await capture_studio_pages(
        std::make_shared<JobSink>(std::move(app)), std::move(device_id), std::move(request.device),
        std::move(request.route_id), std::move(request.remembered_uri), std::move(request.ticket));
    // The error is moved out and wrapped again as this method's own failure, so the caller sees
    // the capture's text unchanged.
    if (!captured) co_return fail(std::move(captured).error());
    co_return std::move(*captured);
  }

  Awaitable<CommandResult<StudioSaveOutcome>> studio_save(StudioSaveRequest request) override {
    // Writing files would hold up the thread that runs this coroutine, so the save goes through
    // the blocking helper. The request is moved along with it, and save_pages_to_disk reads it
    // there by reference.
    co_return co_await run_blocking_or_ref("Could not save scanned pages to disk.", save_pages_to_disk,
                                           std::move(request));
  }
};

}  // namespace

// Each call makes a new instance; as they hold no state, they are interchangeable.
std::shared_ptr<DeviceServices> default_device_services() { return std::make_shared<DefaultServices>(); }

}  // namespace tolv::desktop

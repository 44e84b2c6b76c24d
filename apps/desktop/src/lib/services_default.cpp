// The services of this build: the discovery run, the host ladder, route merging and
// grouping, and the print and scan jobs of the lower layers, with the application's event
// emitters as their progress sinks, and the Dode Voruri capture and batch save.
#include <algorithm>

#include "lib/app_state.hpp"
#include "lib/blocking.hpp"
#include "lib/logging.hpp"
#include "lib/output_sanitation.hpp"
#include "lib/path_checks.hpp"
#include "lib/services.hpp"
#include "print_core/discovery/device_grouping.hpp"
#include "print_core/discovery/route_merge.hpp"
#include "print_core/discovery/verify_host.hpp"
#include "print_core/sanitize/unicode_text.hpp"
#include "print_core/uri/device_uri_key.hpp"
#include "print_core/uri/uri_userinfo.hpp"
#include "print_core/util/time.hpp"
#include "print_core/util/uuid.hpp"
#include "print_desktop/discovery/run_discovery.hpp"
#include "print_desktop/orchestrator/job_progress.hpp"
#include "print_desktop/orchestrator/jobs.hpp"
#include "print_desktop/studio/studio_capture.hpp"
#include "print_desktop/studio/studio_pages.hpp"
#include "print_desktop/studio/studio_save.hpp"

namespace tolv::desktop {
namespace {

// Decodes every captured image into its page record (blocking).
std::vector<StudioPage> build_studio_pages(std::vector<std::string> images) {
  std::vector<StudioPage> pages;
  for (auto& image : images) pages.push_back(build_studio_page(std::move(image)));
  return pages;
}

// The batch save with the system's bridge, whose look-up on PATH is file work as well (blocking).
CommandResult<StudioSaveOutcome> save_pages_to_disk(
    const std::vector<SharedBytes>& images, const ScanTicket& ticket, const std::filesystem::path& folder,
    const std::string& device_name, const std::string& device_id, const std::filesystem::path& jobs_path) {
  return save_studio_batch(images, ticket, folder, device_name, device_id, jobs_path, AppleBridge::system());
}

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
    DiscoveryRunResult result = co_await tolv::run_discovery(std::move(known_hosts), std::move(previous),
                                                             sink, run_id, include_sweep);
    co_return DiscoveryRunOutcome{std::move(result.routes), std::move(result.progress)};
  }

  Awaitable<std::vector<DeviceRoute>> verify_host(std::string host, std::chrono::nanoseconds connect,
                                                  std::chrono::nanoseconds probe) override {
    co_return co_await tolv::verify_host(std::move(host), connect, probe);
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
    co_return co_await tolv::print_job(std::make_shared<JobSink>(std::move(app)), std::move(device_id),
                                       std::move(device), std::move(route_id), std::move(remembered),
                                       std::move(ticket), state.jobs_path);
  }

  Awaitable<JobReceipt> scan_job(std::optional<std::string> route_id, std::optional<std::string> remembered,
                                 AppHandle app, std::string device_id, AppState& state, DeviceSummary device,
                                 ScanTicket ticket) override {
    co_return co_await tolv::scan_job(std::make_shared<JobSink>(std::move(app)), std::move(device_id),
                                      std::move(device), std::move(route_id), std::move(remembered),
                                      std::move(ticket), state.jobs_path);
  }

  Awaitable<CommandResult<StudioCaptureResult>> studio_capture(AppHandle app, AppState& state,
                                                               std::string device_id,
                                                               std::optional<std::string> route_id,
                                                               ScanTicket ticket, bool append) override {
    auto job = state.job_gate.try_enter();
    if (!job) co_return fail(std::string(kBusyJob));
    auto studio = state.studio_gate.try_enter();
    if (!studio) co_return fail(std::string(kBusyStudio));
    // A full list is refused before the catalogue is read; the studio gate keeps it as
    // counted here until the new pages are stored.
    std::size_t held_count = 0;
    std::uint64_t held_bytes = 0;
    if (append) {
      const auto pages = co_await state.studio_pages.read();
      held_count = pages->size();
      held_bytes = studio_total_bytes(*pages);
    }
    if (append && studio_append_refused(held_count, held_bytes)) co_return fail(studio_batch_limit_message());
    std::optional<DeviceSummary> device;
    {
      const auto devices = co_await state.devices.read();
      for (const auto& held : *devices) {
        if (held.id == device_id) {
          device = held;
          break;
        }
      }
    }
    if (!device)
      co_return fail(std::string("Selected scanner is no longer in the catalog. Refresh devices."));
    std::optional<std::string> remembered;
    {
      const auto memory = co_await state.route_memory.read();
      if (auto entry = memory->find(device_id); entry != memory->end()) remembered = entry->second;
    }
    auto captured = co_await capture_studio_pages(std::make_shared<JobSink>(std::move(app)), device_id,
                                                  std::move(*device), std::move(route_id),
                                                  std::move(remembered), std::move(ticket));
    if (!captured) co_return fail(std::move(captured).error());
    if (captured->winner_uri) {
      const auto memory = co_await state.route_memory.write();
      (*memory)[device_id] = redact_uri_userinfo(*captured->winner_uri);
    }
    auto chosen = choose_studio_pages(std::move(captured->pages), held_count, held_bytes);
    auto built = co_await run_blocking_or_ref("Failed processing scanned pages.", build_studio_pages,
                                              std::move(chosen.chosen));
    if (!built) co_return fail(std::move(built).error());
    StudioCaptureResult result;
    {
      const auto pages = co_await state.studio_pages.write();
      if (!append) pages->clear();
      for (auto& page : *built) pages->push_back(std::move(page));
      result.pages = studio_page_views(*pages, 0);
    }
    // Pages left out by the limits make the capture partial as well.
    result.partial = captured->partial || chosen.truncated_count > 0;
    result.truncated_count = chosen.truncated_count;
    co_return result;
  }

  Awaitable<CommandResult<JobReceipt>> studio_save_batch(AppState& state, std::string device_id,
                                                         ScanTicket ticket) override {
    auto job = state.job_gate.try_enter();
    if (!job) co_return fail(std::string(kBusyJob));
    auto studio = state.studio_gate.try_enter();
    if (!studio) co_return fail(std::string(kBusyStudio));
    // The folder is checked before the pages are read, so a refused folder is reported even
    // when there is nothing to save.
    if (trim_white_space(ticket.output_dir).empty())
      ticket.output_dir = lossy_utf8_string(state.default_scan_dir);
    auto folder = validate_save_folder(ticket.output_dir, state.data_dir);
    if (!folder) co_return fail(std::move(folder).error());
    ticket.output_dir = lossy_utf8_string(*folder);
    std::string device_name = "Dode Voruri";
    {
      const auto devices = co_await state.devices.read();
      for (const auto& held : *devices) {
        if (held.id == device_id) {
          device_name = held.display_name;
          break;
        }
      }
    }
    // The save shares the held images: a batch of hundreds of megabytes is not copied.
    std::vector<SharedBytes> images;
    {
      const auto pages = co_await state.studio_pages.read();
      images.reserve(pages->size());
      for (const auto& page : *pages) images.push_back(page.image ? SharedBytes(page.image) : SharedBytes());
    }
    if (images.empty()) co_return fail(std::string("Dode Voruri has no pages to save."));
    auto saved = co_await run_blocking_or_ref("Could not save scanned pages to disk.", save_pages_to_disk,
                                              std::move(images), std::move(ticket), *folder, device_name,
                                              device_id, state.jobs_path);
    if (!saved) co_return fail(std::move(saved).error());
    if (saved->clear_pages) {
      const auto pages = co_await state.studio_pages.write();
      pages->clear();
    }
    co_return std::move(saved->receipt);
  }
};

}  // namespace

std::shared_ptr<DeviceServices> default_device_services() { return std::make_shared<DefaultServices>(); }

}  // namespace tolv::desktop

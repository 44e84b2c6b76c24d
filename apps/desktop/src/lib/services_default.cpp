// The services of this build. The discovery run, the host ladder, the job orchestration and
// the Dode Voruri capture come from their own layers; until a layer is linked in, its
// stand-in here answers in the same shapes without touching any device.
#include <algorithm>

#include "lib/app_state.hpp"
#include "lib/services.hpp"
#include "print_core/uri/device_uri_key.hpp"
#include "print_core/util/time.hpp"
#include "print_core/util/uuid.hpp"

namespace tolv::desktop {
namespace {

std::string merge_key(const DeviceRoute& route) { return route_key(route.adapter, route.uri); }

class DefaultServices final : public DeviceServices {
 public:
  Awaitable<DiscoveryRunOutcome> run_discovery(std::vector<std::string>, std::vector<DeviceRoute> previous,
                                               AppHandle, std::uint64_t run_id, bool) override {
    DiscoveryRunOutcome outcome;
    outcome.routes = merge_routes({}, previous, true);
    outcome.progress.run_id = run_id;
    outcome.progress.phase = "Discovery finished.";
    outcome.progress.complete = true;
    outcome.progress.devices = group_routes_into_devices(outcome.routes);
    co_return outcome;
  }

  Awaitable<std::vector<DeviceRoute>> verify_host(std::string, std::chrono::nanoseconds,
                                                  std::chrono::nanoseconds) override {
    co_return std::vector<DeviceRoute>{};
  }

  std::vector<DeviceRoute> merge_routes(std::vector<DeviceRoute> found, const std::vector<DeviceRoute>& known,
                                        bool carry) override {
    if (carry) {
      for (const auto& route : known) found.push_back(route);
    }
    std::vector<std::pair<std::string, DeviceRoute>> keyed;
    for (auto& route : found) {
      const std::string key = merge_key(route);
      const auto held =
          std::find_if(keyed.begin(), keyed.end(), [&](const auto& entry) { return entry.first == key; });
      if (held == keyed.end()) {
        keyed.emplace_back(key, std::move(route));
      } else if (route_preferred(route, held->second)) {
        held->second = std::move(route);
      }
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<DeviceRoute> out;
    for (auto& [key, route] : keyed) out.push_back(std::move(route));
    return out;
  }

  std::vector<DeviceSummary> group_routes_into_devices(const std::vector<DeviceRoute>& routes) override {
    std::vector<DeviceSummary> devices;
    for (const auto& route : routes) {
      const std::string id = "device:" + route.host.value_or(route.id);
      auto device =
          std::find_if(devices.begin(), devices.end(), [&](const DeviceSummary& d) { return d.id == id; });
      if (device == devices.end()) {
        DeviceSummary fresh;
        fresh.id = id;
        fresh.display_name = route.display_name;
        fresh.make_and_model = route.make_and_model;
        fresh.device_uuid = route.device_uuid;
        fresh.host = route.host;
        fresh.reachability = route.reachability;
        devices.push_back(std::move(fresh));
        device = devices.end() - 1;
      }
      if (preference_rank(route.reachability) < preference_rank(device->reachability)) {
        device->reachability = route.reachability;
      }
      device->has_printer = device->has_printer || route.kind == DeviceKind::Printer;
      device->has_scanner = device->has_scanner || route.kind == DeviceKind::Scanner;
      device->routes.push_back(route);
    }
    return devices;
  }

  Awaitable<JobReceipt> print_job(std::optional<std::string>, std::optional<std::string>, AppHandle,
                                  std::string device_id, AppState&, DeviceSummary device,
                                  PrintTicket) override {
    co_return unavailable_receipt(DeviceKind::Printer, std::move(device_id), device.display_name,
                                  "Printing is not available in this build.");
  }

  Awaitable<JobReceipt> scan_job(std::optional<std::string>, std::optional<std::string>, AppHandle,
                                 std::string device_id, AppState&, DeviceSummary device,
                                 ScanTicket) override {
    co_return unavailable_receipt(DeviceKind::Scanner, std::move(device_id), device.display_name,
                                  "Scanning is not available in this build.");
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
      auto pages = co_await state.studio_pages.read();
      empty = pages->empty();
    }
    if (empty) co_return fail(std::string("Dode Voruri has no pages to save."));
    co_return fail(std::string("Dode Voruri saving is not available in this build."));
  }

  Awaitable<CommandResult<StudioPage>> studio_rotate(StudioPage, std::uint16_t) override {
    co_return fail(std::string("Dode Voruri rotation is not available in this build."));
  }

 private:
  static JobReceipt unavailable_receipt(DeviceKind kind, std::string device_id, std::string name,
                                        std::string summary) {
    JobReceipt receipt;
    receipt.id = new_uuid_v4();
    receipt.kind = kind;
    receipt.device_id = std::move(device_id);
    receipt.device_name = std::move(name);
    receipt.outcome = AttemptStatus::Skipped;
    receipt.summary = std::move(summary);
    receipt.created_at = now_rfc3339();
    return receipt;
  }
};

}  // namespace

std::shared_ptr<DeviceServices> default_device_services() { return std::make_shared<DefaultServices>(); }

}  // namespace tolv::desktop

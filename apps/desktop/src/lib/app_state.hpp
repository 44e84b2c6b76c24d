// The one value every command shares: folders, trust store, device catalogue, route memory,
// Dode Voruri pages, the run counter and the two gates that keep conflicting work apart.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/product.hpp"
#include "lib/services.hpp"
#include "print_core/model/device_route.hpp"
#include "print_core/model/device_summary.hpp"
#include "print_core/model/discovery_progress.hpp"
#include "print_core/net/rw_lock.hpp"
#include "print_core/net/try_gate.hpp"
#include "print_core/tofu/trust_store.hpp"
#include "print_core/util/io_error.hpp"

namespace tolv::desktop {

inline constexpr std::string_view kPlatformName = "linux";
// The maker's name and the product's tagline, as the front end shows them.
inline constexpr std::string_view kBrandName = "TOLV Institute";
inline constexpr std::string_view kTagline = "Local printing and scanning, no cloud";

inline constexpr std::string_view kBusyJob = "Another operation is already running.";
inline constexpr std::string_view kBusyDevice = "Another scan or device job is already running.";
inline constexpr std::string_view kBusyStudio = "Dode Voruri is busy with another edit.";

struct AppState {
  AppState(std::filesystem::path data_dir, std::filesystem::path default_scan_dir, TofuStore store,
           std::shared_ptr<DeviceServices> services);

  std::filesystem::path jobs_path;
  TofuStore tofu_store;
  std::filesystem::path data_dir;
  std::filesystem::path default_scan_dir;
  AsyncRwLock<std::vector<DeviceRoute>> routes;
  AsyncRwLock<std::vector<DeviceSummary>> devices;
  AsyncRwLock<std::vector<DiscoveryIssue>> issues;
  std::atomic<std::uint64_t> last_hosts_scanned{0};
  AsyncRwLock<std::map<std::string, std::string>> route_memory;
  AsyncRwLock<std::vector<StudioPage>> studio_pages;
  std::atomic<std::uint64_t> discovery_run_counter{0};
  TryGate job_gate;
  TryGate studio_gate;
  std::shared_ptr<DeviceServices> services;

  std::uint64_t next_run_id() { return discovery_run_counter.fetch_add(1) + 1; }
};

// Where the host finds the folders; each is absent when the platform cannot name it.
struct FolderLookup {
  std::optional<std::filesystem::path> app_local_data;  // local data home joined with the identifier
  std::optional<std::filesystem::path> local_data;      // the local data home itself
  std::optional<std::filesystem::path> documents;
};

// The setup hook: folders, trust store (registered for the whole process) and the state.
IoResult<std::shared_ptr<AppState>> setup_application(const FolderLookup& folders,
                                                      std::shared_ptr<DeviceServices> services);

}  // namespace tolv::desktop
